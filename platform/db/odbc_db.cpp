// The ODBC engine over unixODBC: the ODBC account sets whose data source is not one of the
// PostgreSQL driver (those go to the PostgreSQL engine, pg_db.cpp). This file owns:
// - the connection through the driver manager (OdbcDatabase): the connect text with the
//   driver settings that the server needs (DriverConnectText), its statements with bound
//   parameters and their prepared handles, its transactions, savepoints, client SQL and
//   read-only mode, and the look-up of a commit lost with its connection;
// - the opening of an ODBC account set's connections (OpenOdbc, OpenOdbcReader,
//   OpenOdbcDriver), which chooses the engine by the data source's driver;
// - what the driver needs once a process (PrepareOdbc): its installer library kept loaded,
//   the client encoding fixed before the threads that connect start;
// - the Jet functions of a PostgreSQL database (EnsureJetFunctions).
#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <clocale>
#include <cstring>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "platform/db/client_sql.h"
#include "platform/db/db.h"
#include "platform/db/odbc_fetch.h"
#include "platform/db/odbc_handles.h"
#include "platform/db/odbc_source.h"
#include "platform/db/pg_db.h"
#include "platform/db/postgres_functions.h"
#include "platform/db/postgres_session.h"
#include "platform/db/sql_lexer.h"
#include "platform/process.h"
#include "platform/text.h"

namespace plat::db {

namespace {

using namespace odbc;

// What the server needs of the PostgreSQL driver, whatever the data source says; written
// after the caller's own text, so these values are the ones the driver takes (a driver
// that does not know a keyword passes it by):
// - Protocol=7.4-0: on an error the driver rolls nothing back itself, so it sets no
//   savepoint of its own around each statement inside a transaction (a round trip each):
//   the savepoints are the server's own (units of work, a rerun request's);
// - UseServerSidePrepare=1: a statement is prepared once on the server, each later run of
//   it one round trip;
// - UseDeclareFetch=0: a result comes whole with its statement, not through a cursor
//   fetched piece by piece;
// - Parse=0: the driver does not parse a statement's text and ask the catalogue about its
//   columns; the server's own description of the result serves.
constexpr const char* kDriverSettings = ";Protocol=7.4-0;UseServerSidePrepare=1;UseDeclareFetch=0;Parse=0";

// The caller's connect text ("ODBC;" taken off) with the keepalives of kKeepalives that
// neither it nor its data source sets, then kDriverSettings. A pqopt of the text or of the
// data source keeps every option it has; the libpq options are added to it.
std::string DriverConnectText(const std::string& text) {
  const ConnectText connect(text);
  const std::vector<Attribute>& attributes = connect.attributes();
  std::string pqopt = connect.Setting("pqopt", nullptr);
  const std::vector<std::string> libpq = LibpqKeys(pqopt);
  const auto in_pqopt = [&](const char* key) { return std::find(libpq.begin(), libpq.end(), key) != libpq.end(); };
  std::string out;
  for (const Attribute& a : attributes) {
    if (SameKey(a.key, "pqopt")) continue;  // written again below, with what it lacks
    if (!out.empty()) out += ';';
    out += a.raw;
  }
  bool more_pqopt = false;
  for (const Keepalive& k : kKeepalives) {
    if (in_pqopt(k.libpq_key)) continue;
    if (k.driver_key != nullptr) {
      const std::string set = connect.Setting(k.driver_key, k.abbreviation);
      // psqlODBC passes a positive value on to libpq; anything else leaves libpq's default.
      if (!set.empty() && std::atoi(set.c_str()) > 0) continue;
      out += std::string(";") + k.driver_key + "=" + k.value;
      continue;
    }
    pqopt += std::string(pqopt.empty() ? "" : " ") + k.libpq_key + "=" + k.value;
    more_pqopt = true;
  }
  if (more_pqopt || !pqopt.empty()) {
    std::string braced;
    for (char c : pqopt) {
      braced += c;
      if (c == '}') braced += '}';
    }
    out += ";pqopt={" + braced + "}";
  }
  return out + kDriverSettings;
}

// The values of bound parameters, alive until the statement has run.
class Parameters {
 public:
  void Bind(const Statement& s, const std::vector<Value>& params) {
    slots_.resize(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
      Slot& slot = slots_[i];
      const Value& v = params[i];
      SQLUSMALLINT n = static_cast<SQLUSMALLINT>(i + 1);
      SQLRETURN rc;
      switch (v.kind()) {
        case Value::Kind::Long:
        case Value::Kind::Bool:
          slot.number = v.AsLong();
          slot.ind = 0;
          rc = SQLBindParameter(s.get(), n, SQL_PARAM_INPUT, SQL_C_SLONG,
                                v.kind() == Value::Kind::Bool ? SQL_SMALLINT : SQL_INTEGER, 0,
                                0, &slot.number, 0, &slot.ind);
          break;
        case Value::Kind::Double: {
          // Sent as its shortest exact text, so the server reads back the same double.
          char buf[64];
          auto r = std::to_chars(buf, buf + sizeof buf, v.AsDouble());
          slot.text.assign(buf, r.ptr);
          slot.ind = static_cast<SQLLEN>(slot.text.size());
          rc = SQLBindParameter(s.get(), n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_DOUBLE, 17, 0,
                                slot.text.data(), slot.ind, &slot.ind);
          break;
        }
        case Value::Kind::Text:
          slot.text = v.AsText();
          slot.ind = static_cast<SQLLEN>(slot.text.size());
          rc = SQLBindParameter(s.get(), n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                                std::max<SQLULEN>(1, slot.text.size()), 0, slot.text.data(),
                                slot.ind, &slot.ind);
          break;
        case Value::Kind::Null:
        default:
          slot.ind = SQL_NULL_DATA;
          rc = SQLBindParameter(s.get(), n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1, 0,
                                nullptr, 0, &slot.ind);
          break;
      }
      s.Check(rc);
    }
  }

 private:
  struct Slot {
    std::string text;
    SQLINTEGER number = 0;
    SQLLEN ind = 0;
  };
  std::vector<Slot> slots_;
};

class OdbcDatabase final : public Database {
 public:
  OdbcDatabase() = default;

  // Connects; a failure leaves the link to release what it has allocated.
  void Connect(const std::string& connect, int login_timeout_seconds) {
    link_ = std::make_shared<Link>();
    Link& l = *link_;
    {
      // The driver manager writes its settings into globals of its own at each
      // environment's allocation: connects side by side allocate one at a time.
      static std::mutex allocating;
      std::lock_guard<std::mutex> hold(allocating);
      if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &l.env))) {
        throw DbError("cannot allocate an ODBC environment");
      }
    }
    SQLSetEnvAttr(l.env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, l.env, &l.dbc))) l.Fail(SQL_HANDLE_ENV, l.env);
    if (login_timeout_seconds > 0) {
      SQLSetConnectAttr(l.dbc, SQL_ATTR_LOGIN_TIMEOUT,
                        reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(login_timeout_seconds)), SQL_IS_UINTEGER);
    }
    std::string text = DriverConnectText(connect);
    SQLCHAR out[1024];
    SQLSMALLINT out_len = 0;
    SQLRETURN rc = SQLDriverConnect(l.dbc, nullptr,
                                    reinterpret_cast<SQLCHAR*>(text.data()),
                                    static_cast<SQLSMALLINT>(text.size()), out, sizeof out,
                                    &out_len, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) l.Fail(SQL_HANDLE_DBC, l.dbc);
    l.connected = true;
    SQLCHAR dbms[128] = {0};
    SQLSMALLINT dbms_len = 0;
    if (SQL_SUCCEEDED(SQLGetInfo(l.dbc, SQL_DBMS_NAME, dbms, sizeof dbms, &dbms_len))) {
      l.postgres = std::string(reinterpret_cast<const char*>(dbms)) == "PostgreSQL";
    }
    SQLCHAR version[64] = {0};
    SQLSMALLINT version_len = 0;
    if (l.postgres && SQL_SUCCEEDED(SQLGetInfo(l.dbc, SQL_DBMS_VER, version, sizeof version, &version_len))) {
      const int major = std::atoi(reinterpret_cast<const char*>(version));
      l.major = major;
      l.xact = major >= 13 ? &kXactCurrent : major >= 10 ? &kXactTxid : nullptr;
    }
    if (!l.postgres) return;
    Run(kPostgresSession);
    session_ = ReadSession();
  }

  // Every later transaction of the connection is read-only. Only PostgreSQL refuses the
  // writes for sure; another driver may take the access mode as a hint only.
  void MakeReadOnly() {
    if (!link_->postgres) throw DbError("a read-only connection needs PostgreSQL, which refuses its writes");
    Run("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY");
    read_only_ = true;
    session_ = ReadSession();
  }

  ~OdbcDatabase() override {
    // With nothing but the kept statements on it and no transaction open, the connection
    // is closed first, which frees them with it: freed one by one, each would be
    // deallocated on the database server and wait for its answer, which a server that
    // stands still never gives, on whatever thread lets the connection go.
    if (link_ && link_->connected && !in_transaction_ &&
        link_.use_count() == static_cast<long>(prepared_.size()) + 1 && SQL_SUCCEEDED(SQLDisconnect(link_->dbc))) {
      link_->connected = false;
      link_->statements_freed = true;
    }
    prepared_.clear();  // otherwise the statements go before their connection
  }

  Engine engine() const override { return Engine::Odbc; }

  void Execute(const std::string& sql) override {
    Usable();
    WriteHeld();
    // The server's own text may set the session (a test's search path): read it again
    // before the next client statement.
    if (!client_) session_stale_ = true;
    ClientCall([&] {
      if (client_) sql::RefuseUnlessGbk(sql);
      const std::string text = Dialect(sql);
      RefuseClientSql(text, false);
      Guarded([&] {
        Statement s(link_);
        // A client's queries run without a row of them read (QueriesReadNoRows).
        std::string run = client_ ? TakeScopeText() + (link_->postgres ? QueriesReadNoRows(text, cursors_) : text)
                                  : text;
        ExecDirect(s, run);
      });
    });
  }

  std::unique_ptr<Recordset> Query(const std::string& sql, RecordsetType type) override {
    Usable();
    WriteHeld();
    return ClientCall([&] {
      if (client_) sql::RefuseUnlessGbk(sql);
      std::string text = Dialect(sql);
      RefuseClientSql(text, access_ == ClientAccess::Query);
      // A query read as a stream through a cursor: a client's (a "Select"), in the
      // transaction that every query of a client has on PostgreSQL, and the server's own
      // (a synchronisation's), in its transaction or else held beyond it.
      if (type == RecordsetType::Stream && link_->postgres &&
          (client_ ? access_ == ClientAccess::Query && in_transaction_ : true)) {
        if (std::optional<std::string> query = Declarable(text)) return OpenCursor(*query);
      }
      return Guarded([&] {
        auto s = std::make_unique<Statement>(link_);
        if (const std::string scope = client_ ? TakeScopeText() : std::string(); scope.empty()) {
          ExecDirect(*s, text);
        } else {
          // The scope's setting comes first, its own result; the query's follows.
          std::string scoped = scope + text;
          ExecDirect(*s, scoped);
          s->Check(SQLMoreResults(s->get()));
        }
        return std::unique_ptr<Recordset>(std::make_unique<OdbcRecordset>(std::move(s), type));
      });
    });
  }

  long ExecuteBound(const std::string& sql, const std::vector<Value>& params) override {
    Usable();
    WriteHeld();
    return RunBound(sql, params);
  }

  long UpsertLater(const UpsertForm& form, const std::vector<Value>& params) override {
    Usable();
    if (!in_transaction_ || client_ || snapshot_ || !link_->postgres) return ExecuteBound(form.Text(1), params);
    // One statement takes the rows of one table, each key once: PostgreSQL refuses to
    // change a row twice in one statement. Keys are told apart as the engine compares
    // them, trailing blanks aside.
    std::string key;
    for (size_t i = 0; i < form.key_count && i < params.size(); ++i) {
      std::string text = params[i].AsText();
      text.erase(text.find_last_not_of(' ') + 1);
      key += text;
      key += '\0';
    }
    // The head names the table and its columns, which make the rest of the form.
    const bool same_form = held_.rows > 0 && held_.form.head == form.head;
    if (held_.rows > 0 && (!same_form || held_.rows == kMostHeld || held_.keys.count(key) > 0)) WriteHeld();
    if (held_.rows == 0) held_.form = form;
    held_.params.insert(held_.params.end(), params.begin(), params.end());
    held_.keys.insert(std::move(key));
    ++held_.rows;
    return -1;
  }

  bool deferred_failed() const override { return !deferred_failure_.empty(); }

  // In statements of kMostHeld, ..., 4, 2 or 1 rows, so that a few texts serve every
  // count, each statement's count of rows changed compared with its rows. A failure is
  // kept for deferred_failed and Commit.
  void WriteHeld() override {
    if (held_.rows == 0) return;
    Held held = std::move(held_);
    held_ = Held{};
    const size_t width = held.params.size() / held.rows;
    try {
      Usable();
      size_t done = 0;
      for (size_t chunk = kMostHeld; done < held.rows; chunk /= 2) {
        for (; held.rows - done >= chunk; done += chunk) {
          const auto first = held.params.begin() + static_cast<std::ptrdiff_t>(done * width);
          std::vector<Value> params(first, first + static_cast<std::ptrdiff_t>(chunk * width));
          // The transaction's id, while it is still to be read, comes back with the rows,
          // for its commit.
          const long changed =
              WantsXid() ? RunBoundReadingXid(held.form.Text(chunk) + " RETURNING " + link_->xact->id_if_assigned, params)
                         : RunBound(held.form.Text(chunk), params);
          odbc::CheckHeldWrite(held.form, chunk, changed);
        }
      }
    } catch (const std::exception& e) {
      // The rows are gone from the hold: whatever failed, the transaction must not commit.
      if (deferred_failure_.empty()) deferred_failure_ = e.what();
      throw;
    }
  }

  std::unique_ptr<Recordset> QueryBound(const std::string& sql, const std::vector<Value>& params,
                                        RecordsetType type) override {
    Usable();
    WriteHeld();
    return Guarded([&] {
      std::unique_ptr<Statement> s = TakePrepared(sql);
      Parameters p;
      p.Bind(*s, params);
      InFlight(*s, [&] { return SQLExecute(s->get()); });
      return std::unique_ptr<Recordset>(std::make_unique<OdbcRecordset>(
          std::move(s), type, [this, sql](std::unique_ptr<Statement> used) { GiveBack(sql, std::move(used)); }));
    });
  }

  std::unique_ptr<Recordset> OpenTable(const std::string&) override { NotOnOdbc(); }

  std::vector<TableDefInfo> TableDefs() override {
    Usable();
    WriteHeld();
    if (link_->postgres) {
      // Only the tables that unqualified names reach: those of the search path.
      std::vector<TableDefInfo> out;
      auto rs = QueryBound(
          "SELECT table_name FROM information_schema.tables WHERE table_type = 'BASE TABLE' "
          "AND table_schema = ANY (current_schemas(false)) ORDER BY table_name",
          {}, RecordsetType::ForwardOnly);
      for (; !rs->IsEOF(); rs->MoveNext()) out.push_back(TableDefInfo{rs->GetValue(0).AsText(), false});
      return out;
    }
    Statement s(link_);
    SQLCHAR types[] = "TABLE";
    s.Check(SQLTables(s.get(), nullptr, 0, nullptr, 0, nullptr, 0, types, SQL_NTS));
    std::vector<TableDefInfo> out;
    std::vector<Value> row;
    SQLSMALLINT n = 0;
    s.Check(SQLNumResultCols(s.get(), &n));
    while (FetchRow(s, n, row)) {
      TableDefInfo info;
      info.name = row.size() > 2 ? row[2].AsText() : std::string();
      std::string type = row.size() > 3 ? row[3].AsText() : std::string();
      info.system = type.find("SYSTEM") != std::string::npos;
      out.push_back(std::move(info));
    }
    return out;
  }

  void Begin() override {
    Usable();
    SetAutocommit(false);
    in_transaction_ = true;
    xid_read_ = false;
    xid_.clear();
  }
  void BeginSnapshot() override {
    Begin();
    if (!link_->postgres) return;
    try {
      // One round trip: the driver opens the transaction with this first text, the query
      // takes the snapshot, and the savepoint lets a failed statement leave the
      // transaction usable.
      Run(std::string("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ; SELECT 1; SAVEPOINT ") + kSnapshotSavepoint);
      snapshot_ = true;
    } catch (const DbError&) {
      try {
        End(SQL_ROLLBACK);
      } catch (const DbError&) {
      }
      throw;
    }
  }
  void Commit() override {
    if (in_transaction_) {
      // The rows held go first; the transaction commits only when all of them were written.
      // A write of held rows that a limit stopped stays a stop.
      std::exception_ptr failure;
      try {
        WriteHeld();
      } catch (const DbError&) {
        failure = std::current_exception();
      }
      if (!failure && !deferred_failure_.empty()) failure = std::make_exception_ptr(DbError(deferred_failure_));
      if (failure) {
        try {
          End(SQL_ROLLBACK);
        } catch (const DbError&) {
          // The transaction is gone either way.
        }
        std::rethrow_exception(failure);
      }
    }
    End(SQL_COMMIT);
  }
  void Rollback() override { End(SQL_ROLLBACK); }
  void Savepoint(const std::string& name) override { InTransaction("SAVEPOINT " + name); }
  void ReleaseSavepoint(const std::string& name) override { InTransaction("RELEASE SAVEPOINT " + name); }
  void RollbackToSavepoint(const std::string& name) override {
    // Rows held since the savepoint go with the work it undoes.
    held_ = Held{};
    InTransaction("ROLLBACK TO SAVEPOINT " + name);
  }

  void BeginClientSql(ClientAccess access, const ClientSqlLimit& limit) override {
    client_failed_ = false;
    scope_text_.clear();
    scope_timeout_.clear();
    // PostgreSQL ends a statement of the scope's transaction at the limit itself; the
    // setting goes with the scope's first text, or with the client's first statement.
    if (limit.seconds > 0 && link_->postgres) {
      // In milliseconds, which the setting holds in 32 bits.
      scope_timeout_ = std::to_string(std::min<long long>(static_cast<long long>(limit.seconds) * 1000, INT32_MAX));
      scope_text_ = "SET LOCAL statement_timeout = " + scope_timeout_ + "; ";
    }
    if (held_.rows > 0) {
      Usable();
      WriteHeld();
    }
    if (access == ClientAccess::Statements && session_stale_ && link_->postgres) {
      Usable();
      session_ = ReadSession();
      session_stale_ = false;
    }
    if (access == ClientAccess::Query && !read_only_) {
      // On the read-write connection the query runs where its work can be undone: in a
      // savepoint of the open transaction, or in a transaction of its own; PostgreSQL
      // refuses its writes there too.
      Usable();
      if (in_transaction_) {
        Run(std::string("SAVEPOINT ") + kQuerySavepoint + (link_->postgres ? "; SET TRANSACTION READ ONLY; " : "") +
            TakeScopeText());
        query_scope_ = QueryScope::Savepoint;
      } else {
        Begin();
        query_scope_ = QueryScope::Transaction;
        if (link_->postgres) {
          try {
            Run("SET TRANSACTION READ ONLY; " + TakeScopeText());
          } catch (const DbError&) {
            query_scope_ = QueryScope::None;
            try {
              End(SQL_ROLLBACK);
            } catch (const DbError&) {
            }
            throw;
          }
        }
      }
    }
    client_ = true;
    access_ = access;
    limit_ = limit;
    deadline_ = limit.Deadline(std::chrono::steady_clock::now());
  }

  void EndClientSql() override {
    limit_ = ClientSqlLimit();
    const bool statements = client_ && access_ == ClientAccess::Statements;
    client_ = false;
    access_ = ClientAccess::Statements;
    const QueryScope scope = query_scope_;
    query_scope_ = QueryScope::None;
    std::string failure;
    try {
      // The statements' transaction commits only on a session as the server set it; a
      // query's scope is rolled back, which undoes whatever it set.
      if (statements && !client_failed_ && in_transaction_ && link_->postgres) CheckSession();
      if (scope == QueryScope::Savepoint) {
        InTransaction(std::string("ROLLBACK TO SAVEPOINT ") + kQuerySavepoint + "; RELEASE SAVEPOINT " +
                      kQuerySavepoint);
      } else if (scope == QueryScope::Transaction) {
        End(SQL_ROLLBACK);
      }
    } catch (const DbError& e) {
      failure = e.what();
    }
    // What a refused statement left untaken belongs to its scope only.
    scope_text_.clear();
    RollbackStrayTransaction();
    if (!failure.empty()) throw DbError(failure);
  }

  // The server's tables are known: on PostgreSQL the session's check reads the role's
  // rights on them, read again before the next client statements.
  void SetColumnKinds(std::shared_ptr<const ColumnKinds> kinds) override {
    if (!link_->postgres) return;
    session_check_ = SessionCheck(kinds ? DescribedTables(*kinds) : std::vector<std::string>());
    session_stale_ = true;
  }

  void RollbackStrayTransaction() override {
    if (in_transaction_ || link_->lost || !link_->connected) return;
    // The driver rolls back a transaction that a statement began in autocommit mode, which
    // it knows of from the server's answer; it sends nothing when there is none.
    if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, link_->dbc, SQL_ROLLBACK))) link_->Failure(SQL_HANDLE_DBC, link_->dbc);
  }

  bool lost() const override { return link_->lost; }
  bool tells_lost_commits() const override { return link_->xact != nullptr; }
  bool lost_commit_pending() const override { return lost_commit_.has_value(); }
  bool in_transaction() const override { return in_transaction_; }

  // This engine writes no marks of its commits: an id that reads as committed may be
  // another transaction's (handed out again after a crash), and is not known.
  CommitOutcome LostCommitOutcome(std::chrono::steady_clock::time_point deadline) override {
    if (!lost_commit_) return CommitOutcome::Unknown;
    Usable();
    const LostCommit lost = *lost_commit_;
    const std::optional<CommitOutcome> verdict =
        LookUpLostCommit(*this, link_->xact != nullptr ? *link_->xact : kXactTxid, link_->major, lost, deadline);
    if (!verdict) return CommitOutcome::Unknown;
    lost_commit_.reset();
    return *verdict;
  }

  bool postgres() const override { return link_->postgres; }
  bool upserts() const override { return link_->postgres; }
  bool transactions_cost_round_trips() const override { return true; }

  void Renew(std::unique_ptr<Database> fresh) override {
    if (!link_->lost) return;
    auto* other = dynamic_cast<OdbcDatabase*>(fresh.get());
    if (other == nullptr || other->link_->lost) throw DbError("no new connection to put in place");
    // The statements kept on the old connection go with it; each text is prepared again
    // on the new one at its first use.
    prepared_.clear();
    held_ = Held{};
    link_ = other->link_;
    session_ = other->session_;
    // Read by the new connection's own check, which knows none of the server's tables.
    session_stale_ = true;
    // A transaction begun on the old connection is gone: nothing may run as part of it.
    transaction_lost_ = in_transaction_;
  }

 private:
  // Inside client SQL: refuses `text`, as the engine reads it, when it controls
  // transactions or (a query) is more than one statement.
  void RefuseClientSql(const std::string& text, bool query) const {
    if (!client_) return;
    const std::string refusal = sql::ClientSqlRefusal(
        text, link_->postgres ? sql::Dialect::Postgres : sql::Dialect::Sqlite, query);
    if (!refusal.empty()) throw DbError(refusal);
  }

  // A call of client SQL: one that fails keeps the statements' transaction from being
  // checked (it is rolled back).
  template <class Work>
  auto ClientCall(Work work) -> decltype(work()) {
    try {
      return work();
    } catch (...) {
      if (client_) client_failed_ = true;
      throw;
    }
  }

  // A query as a cursor of the server's own, read in pieces (PieceRecordset), a client's
  // under the scope's limit: each FETCH is watched as any statement is, and none starts past
  // the deadline, which counts to the query's last row. A client's cursor ends with the
  // query's savepoint or transaction, which is rolled back after it; the client's text has
  // been refused if it is not one query (RefuseClientSql), and DECLARE itself is refused
  // there, so the server's own is the only one. The server's own query outside a
  // transaction gets a cursor held beyond the transaction of its declaration (the database
  // server keeps the result), closed once it has ended.
  std::unique_ptr<Recordset> OpenCursor(const std::string& query) {
    const std::string name = "ledger_select_" + std::to_string(++cursors_);
    const std::string fetch = "FETCH FORWARD ";
    const bool held = !client_ && !in_transaction_;
    // The declaration and the first piece in one round trip; the FETCH after a line of its
    // own, which ends a comment that the query ends with.
    auto first = Guarded([&] {
      auto s = std::make_unique<Statement>(link_);
      const std::string scope = client_ ? TakeScopeText() : std::string();
      std::string text = scope + "DECLARE " + name + " NO SCROLL CURSOR " + (held ? "WITH HOLD " : "") + "FOR " +
                         query + "\n; " + fetch + "1 FROM " + name;
      ExecDirect(*s, text);
      for (int results = scope.empty() ? 1 : 2; results > 0; --results) s->Check(SQLMoreResults(s->get()));
      return s;
    });
    std::function<void()> done;
    if (held) {
      done = [this, name, link = link_.get()] {
        // Only on the connection it was declared on, where it lives until it is closed.
        if (link_.get() != link || link_->lost) return;
        try {
          Run("CLOSE " + name);
        } catch (const DbError&) {
        }
      };
    }
    return std::make_unique<PieceRecordset>(std::move(first), [this, name, fetch](long rows) {
      return ClientCall([&] {
        Usable();
        if (client_ && limit_.seconds > 0 && std::chrono::steady_clock::now() >= deadline_) {
          throw StatementStopped(kClientSqlTimeLimit);
        }
        return Guarded([&] {
          auto s = std::make_unique<Statement>(link_);
          std::string text = fetch + std::to_string(rows) + " FROM " + name;
          ExecDirect(*s, text);
          return s;
        });
      });
    }, std::move(done));
  }

  // The text that the scope's first statement carries in front of its own, once.
  std::string TakeScopeText() { return std::move(scope_text_); }

  void ExecDirect(const Statement& s, std::string& text) {
    InFlight(s, [&] {
      return SQLExecDirect(s.get(), reinterpret_cast<SQLCHAR*>(text.data()), static_cast<SQLINTEGER>(text.size()));
    });
  }

  // What a call that flew came back with (Fly).
  struct Landing {
    SQLRETURN rc = SQL_SUCCESS;
    std::string stopped;              // why it was stopped; empty: it was not
    bool client = false;              // under the client scope's limit
    ServingLimit* serving = nullptr;  // the serving limit of the thread
  };

  // Runs a call that sends a statement (`call` returns its code), with what limits it:
  // the client scope's, whose statement_timeout PostgreSQL keeps itself, and the serving
  // limit of this thread, which the driver cannot keep (the PostgreSQL engine does).
  template <class Call>
  Landing Fly(Call call, bool commit = false) {
    (void)commit;
    Landing out;
    out.client = client_ && limit_.any();
    out.serving = ServingLimit::Current();
    out.rc = call();
    return out;
  }

  // Whether `e` is the client scope's statement_timeout: a cancel (57014) once the scope's
  // time is up. Before it, a cancel is another's (an administrator's), no stop of the scope.
  bool ClientTimeLimitPassed(const DbError& e) const {
    return e.sqlstate() == "57014" && limit_.seconds > 0 && std::chrono::steady_clock::now() >= deadline_;
  }

  // The failure `e` of a call that flew, as a stop when the watcher (or, in a client
  // scope, PostgreSQL's own statement_timeout) stopped it: raises StatementStopped saying
  // why, and marks the serving limit stopped. Returns when it was no stop.
  void RaiseIfStopped(const DbError& e, Landing& landing) const {
    if (landing.stopped.empty() && landing.client && ClientTimeLimitPassed(e)) landing.stopped = kClientSqlTimeLimit;
    if (landing.stopped.empty()) return;
    if (landing.serving != nullptr && (landing.stopped == kServingTimeLimit || landing.stopped == kServingStopped)) {
      landing.serving->MarkStopped();
    }
    throw StatementStopped(landing.stopped);
  }

  // Runs a statement call (`call` returns its code, which is checked here) where the
  // watcher can cancel it (Fly). A statement stopped so raises StatementStopped saying why.
  template <class Call>
  void InFlight(const Statement& s, Call call) {
    Landing landing = Fly(call);
    try {
      s.Check(landing.rc);
    } catch (const DbError& e) {
      RaiseIfStopped(e, landing);
      throw;
    }
  }

  // A value of the session as the server set it (kPostgresSessionCheck); empty if none.
  std::string SessionValue(const std::string& name) const {
    for (const auto& entry : session_) {
      if (entry.first == name) return entry.second;
    }
    return std::string();
  }

  // The session as its check (session_check_) reads it, by name.
  SessionRows ReadSession() {
    SessionRows out;
    auto rs = QueryBound(session_check_, {}, RecordsetType::ForwardOnly);
    for (; !rs->IsEOF(); rs->MoveNext()) out.emplace_back(rs->GetValue(0).AsText(), rs->GetValue(1).AsText());
    return out;
  }

  // Raises DbError naming the first setting that a client statement changed, what it left
  // on the session, or what it took from the role on the server's own tables
  // (SessionRefusal).
  void CheckSession() {
    // The scope's own limit counts once the scope's text has gone with a statement.
    const std::string timeout = scope_text_.empty() ? scope_timeout_ : std::string();
    const std::string refusal = SessionRefusal(session_, ReadSession(), timeout);
    if (refusal.empty()) return;
    // Read again before the next client statements, once this one is undone: a right that
    // another connection took from the role since the last read is not theirs to answer for.
    session_stale_ = true;
    throw DbError(refusal);
  }

  // Every call first: a lost connection, or a transaction lost with one, refuses at once.
  void Usable() const {
    if (link_->lost || transaction_lost_) throw DbError(kConnectionLost, kConnectionLostState);
  }

  // Runs a statement's work. Inside a snapshot transaction a failure rolls back to the
  // snapshot's savepoint before it is raised: the transaction goes on as if the statement
  // had not run (it only reads), as on SQLite, where a failed statement ends nothing.
  template <class Work>
  auto Guarded(Work work) -> decltype(work()) {
    try {
      return work();
    } catch (const DbError&) {
      if (snapshot_ && !link_->lost) {
        try {
          Run(std::string("ROLLBACK TO SAVEPOINT ") + kSnapshotSavepoint);
        } catch (const DbError&) {
          // The transaction stays failed; its end rolls it back.
        }
      }
      throw;
    }
  }

  std::string Dialect(const std::string& sql) const {
    return link_->postgres ? sql::PostgresDialect(sql) : sql::UnqualifySetTargets(sql);
  }

  // The server's own statements of the session, its transactions and savepoints, short
  // and never stopped by a limit (a savepoint's rollback must undo what it undoes).
  void Run(const std::string& sql) {
    Statement s(link_);
    std::string text = sql;
    s.Check(SQLExecDirect(s.get(), reinterpret_cast<SQLCHAR*>(text.data()), static_cast<SQLINTEGER>(text.size())));
  }

  // The server's own statements come again and again with other values: each text is
  // prepared once and its statement kept for the next use. A statement in use (an open
  // recordset) is out of the cache, so a second use at the same time prepares another.
  std::unique_ptr<Statement> TakePrepared(const std::string& sql) {
    auto it = prepared_.find(sql);
    if (it != prepared_.end()) {
      std::unique_ptr<Statement> s = std::move(it->second);
      prepared_.erase(it);
      return s;
    }
    auto s = std::make_unique<Statement>(link_);
    std::string text = sql;
    s->Check(SQLPrepare(s->get(), reinterpret_cast<SQLCHAR*>(text.data()),
                        static_cast<SQLINTEGER>(text.size())));
    return s;
  }
  // A statement whose use ended well goes back to the cache, its cursor closed and its
  // parameters unbound; one that failed, or that belongs to a connection no longer in
  // use, is dropped.
  void GiveBack(const std::string& sql, std::unique_ptr<Statement> s) {
    if (s->link() != link_.get() || link_->lost) return;
    if (!SQL_SUCCEEDED(SQLFreeStmt(s->get(), SQL_CLOSE)) ||
        !SQL_SUCCEEDED(SQLFreeStmt(s->get(), SQL_RESET_PARAMS))) {
      return;
    }
    if (prepared_.size() < kPreparedLimit) prepared_.emplace(sql, std::move(s));
  }

  // A savepoint statement, only inside a transaction that Begin opened.
  void InTransaction(const std::string& sql) {
    if (!in_transaction_) throw DbError("no transaction is active");
    Usable();
    WriteHeld();
    Run(sql);
  }

  void SetAutocommit(bool on) {
    SQLRETURN rc = SQLSetConnectAttr(
        link_->dbc, SQL_ATTR_AUTOCOMMIT,
        reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF)),
        SQL_IS_UINTEGER);
    if (!SQL_SUCCEEDED(rc)) link_->Fail(SQL_HANDLE_DBC, link_->dbc);
  }

  // Commits or rolls back. A transaction lost with its connection ends here too, its
  // commit refused.
  void End(SQLSMALLINT how) {
    if (!in_transaction_) throw DbError("no transaction is active");
    const bool wants_xid = how == SQL_COMMIT && WantsXid();
    // Without a look-up, any commit of a transaction that may have written is unknown once
    // its COMMIT was sent and the connection lost.
    const bool may_write = how == SQL_COMMIT && !snapshot_ && !read_only_;
    in_transaction_ = false;
    snapshot_ = false;
    held_ = Held{};  // a rollback drops them; a commit wrote them first
    deferred_failure_.clear();
    if (transaction_lost_ || link_->lost) {
      // Lost before the COMMIT was sent: nothing of it is stored.
      transaction_lost_ = false;
      throw DbError(kConnectionLost, kConnectionLostState);
    }
    if (wants_xid) {
      try {
        ReadXid();
      } catch (const DbError&) {
        // The COMMIT is not sent: the transaction is rolled back (a failed statement has
        // spoiled it anyway), nothing of it stored.
        if (!link_->lost) {
          SQLEndTran(SQL_HANDLE_DBC, link_->dbc, SQL_ROLLBACK);
          SetAutocommit(true);
        }
        throw;
      }
    }
    // What the COMMIT ends: empty when it wrote nothing, or the id cannot be read.
    const std::string xid = how == SQL_COMMIT && xid_read_ ? xid_ : std::string();
    xid_read_ = false;
    xid_.clear();
    // A commit runs the checks that were deferred to it, and so what a client planted in
    // them: it is cancelled as any statement is. PostgreSQL then rolls the transaction back
    // and says so, so that the commit failed for certain (StatementStopped); only a
    // connection lost meanwhile leaves it unknown. A rollback is never cancelled.
    Landing landing;
    if (how == SQL_COMMIT) {
      landing = Fly([&] { return SQLEndTran(SQL_HANDLE_DBC, link_->dbc, how); }, true);
    } else {
      landing.rc = SQLEndTran(SQL_HANDLE_DBC, link_->dbc, how);
    }
    std::string state;
    std::string failure = SQL_SUCCEEDED(landing.rc) ? std::string() : link_->Failure(SQL_HANDLE_DBC, link_->dbc, &state);
    if (!link_->lost) SetAutocommit(true);
    if (failure.empty()) return;
    const DbError error(failure, state);
    if (!link_->lost) RaiseIfStopped(error, landing);
    if (link_->lost && (!xid.empty() || (link_->xact == nullptr && may_write))) {
      // The COMMIT was sent: whether it committed is asked once the connection is renewed,
      // where it can be.
      if (!xid.empty()) lost_commit_ = LostCommit{xid, SessionValue("backend"), std::string(), 0, false, 0, {}};
      throw CommitUnknown(failure + " (after its COMMIT was sent: it may have committed)");
    }
    throw error;
  }

  // Whether the transaction's id is still to be read before its commit: on a server that
  // tells it, in a transaction that may write.
  bool WantsXid() const { return link_->xact != nullptr && in_transaction_ && !snapshot_ && !read_only_ && !xid_read_; }

  // The transaction's id just before its COMMIT, in a statement of its own.
  void ReadXid() {
    auto rs = QueryBound(ReadXidStatement(*link_->xact, false), {}, RecordsetType::ForwardOnly);
    xid_ = rs->IsEOF() || rs->GetValue(0).IsNull() ? std::string() : rs->GetValue(0).AsText();
    xid_read_ = true;
  }

  // As RunBound, for a write that returns the transaction's id with each row (RETURNING):
  // the first row's is kept for the commit; a write that changed no row returns none.
  // Returns the rows changed: the rows returned.
  long RunBoundReadingXid(const std::string& sql, const std::vector<Value>& params) {
    return Guarded([&] {
      std::unique_ptr<Statement> s = TakePrepared(sql);
      Parameters p;
      p.Bind(*s, params);
      InFlight(*s, [&] { return SQLExecute(s->get()); });
      long rows = 0;
      for (SQLRETURN rc = SQLFetch(s->get()); rc != SQL_NO_DATA; rc = SQLFetch(s->get())) {
        s->Check(rc);
        if (rows++ > 0) continue;
        char text[32] = {0};
        SQLLEN ind = 0;
        s->Check(SQLGetData(s->get(), 1, SQL_C_CHAR, text, sizeof text, &ind));
        xid_ = ind == SQL_NULL_DATA ? std::string() : std::string(text, std::min<size_t>(std::strlen(text), sizeof text));
        xid_read_ = true;
      }
      GiveBack(sql, std::move(s));
      return rows;
    });
  }

  long RunBound(const std::string& sql, const std::vector<Value>& params) {
    return Guarded([&] {
      std::unique_ptr<Statement> s = TakePrepared(sql);
      Parameters p;
      p.Bind(*s, params);
      InFlight(*s, [&] { return SQLExecute(s->get()); });
      SQLLEN rows = 0;
      s->Check(SQLRowCount(s->get(), &rows));
      GiveBack(sql, std::move(s));
      return rows < 0 ? 0L : static_cast<long>(rows);
    });
  }

  static constexpr size_t kPreparedLimit = 256;
  static constexpr size_t kMostHeld = 64;

  // The rows that UpsertLater holds for one statement, all of one form.
  struct Held {
    UpsertForm form;
    std::vector<Value> params;
    std::unordered_set<std::string> keys;
    size_t rows = 0;
  };
  Held held_;
  std::string deferred_failure_;  // why a write of held rows failed, until the transaction ends

  std::shared_ptr<Link> link_;
  std::unordered_map<std::string, std::unique_ptr<Statement>> prepared_;
  bool in_transaction_ = false;
  bool snapshot_ = false;          // BeginSnapshot's transaction, with its savepoint set
  bool transaction_lost_ = false;  // Begin's transaction was open on a connection since lost
  // The open transaction's id, once read before its commit (empty: it has written nothing).
  bool xid_read_ = false;
  std::string xid_;
  // A commit lost after its COMMIT was sent (CommitUnknown), until its outcome is known.
  std::optional<LostCommit> lost_commit_;  // its marked stays false: no marks here
  bool read_only_ = false;         // MakeReadOnly: every transaction is READ ONLY
  unsigned long cursors_ = 0;      // the cursors of client queries so far, which name each
  // Client SQL (BeginClientSql ... EndClientSql) and where its query runs.
  enum class QueryScope { None, Savepoint, Transaction };
  bool client_ = false;
  bool client_failed_ = false;  // a client call of this scope failed
  ClientAccess access_ = ClientAccess::Statements;
  QueryScope query_scope_ = QueryScope::None;
  // PostgreSQL: the session as the server set it (kPostgresSessionCheck), which client
  // statements leave as it is.
  SessionRows session_;
  // What reads the session: kPostgresSessionCheck, with the role's rights on the server's
  // own tables once they are known (SetColumnKinds).
  std::string session_check_ = kPostgresSessionCheck;
  // The session is read again before the next client statements: the server's own Execute
  // may have set it, or its check has changed.
  bool session_stale_ = false;
  std::string scope_text_;      // the scope's statement_timeout, not sent yet
  std::string scope_timeout_;   // the scope's statement_timeout in ms; empty: none
  // The limit of the client scope (BeginClientSql ... EndClientSql).
  ClientSqlLimit limit_;
  std::chrono::steady_clock::time_point deadline_{};
};

}  // namespace

std::string EnsureJetFunctions(Database& db) {
  if (!db.postgres()) return "";
  const std::string version = JetFunctionsVersion();
  const std::string marker = "SELECT '" + version + "'";
  auto rs = db.QueryBound(
      "SELECT p.prosrc FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace "
      "WHERE p.proname = 'jet_functions_version' AND n.nspname = current_schema()",
      {}, RecordsetType::ForwardOnly);
  const bool current = !rs->IsEOF() && rs->GetValue(0).AsText() == marker;
  rs.reset();
  if (current) return "";
  constexpr const char* kSavepoint = "ledger_jet_functions";
  db.Savepoint(kSavepoint);
  try {
    for (const std::string& sql : JetFunctionStatements()) db.ExecuteBound(sql, {});
    db.ExecuteBound("CREATE OR REPLACE FUNCTION jet_functions_version() RETURNS text LANGUAGE sql IMMUTABLE AS " +
                        sql::SingleQuoted(marker),
                    {});
    db.ReleaseSavepoint(kSavepoint);
  } catch (const DbError& e) {
    db.RollbackToSavepoint(kSavepoint);
    db.ReleaseSavepoint(kSavepoint);
    return e.what();
  }
  return "";
}

namespace {

// Some drivers (the SQLite ODBC driver among them) load unixODBC's installer library to read
// their data source at every connect and unload it after: kept loaded once, it is not
// loaded again for each connection, and what the driver keeps of it stays attributable to
// it (a leak checker names the library, scripts/lsan.supp).
void KeepInstallerLibraryLoaded() {
  static void* const kept = ::dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_NODELETE);
  (void)kept;
}

// Without PGCLIENTENCODING the PostgreSQL driver finds the encoding it asks of the server
// inside every connect, from the codeset of the environment's locale, by calling
// setlocale(LC_CTYPE, ""): that sets the process's locale, and frees the locale name that
// another thread's connect may be reading at that moment. Here that is done once, and its
// result put into PGCLIENTENCODING, which the driver takes instead: no connect calls
// setlocale any more, and each asks for the encoding it asked for before (libpq sends it
// with the login, the driver then finds it set). The name is libpq's for the codeset, as
// the driver maps it; without a codeset the driver asks for SQL_ASCII.
void SetDriverClientEncoding() {
  if (std::getenv("PGCLIENTENCODING") != nullptr) return;
  std::string encoding = "SQL_ASCII";
  const char* locale = std::setlocale(LC_CTYPE, "");
  const char* dot = locale != nullptr ? std::strchr(locale, '.') : nullptr;
  if (dot != nullptr) {
    void* libpq = ::dlopen("libpq.so.5", RTLD_NOW | RTLD_NODELETE);
    if (libpq == nullptr) return;  // nor can the driver be loaded, which is linked with it
    using ToId = int (*)(const char*);
    using ToName = const char* (*)(int);
    auto to_id = reinterpret_cast<ToId>(::dlsym(libpq, "pg_char_to_encoding"));
    auto to_name = reinterpret_cast<ToName>(::dlsym(libpq, "pg_encoding_to_char"));
    if (to_id == nullptr || to_name == nullptr) return;
    const int id = to_id(dot + 1);
    if (id >= 0) encoding = to_name(id);
  }
  ::setenv("PGCLIENTENCODING", encoding.c_str(), 0);
}

// Once, before the first connect: PrepareOdbc calls it before the threads that connect
// start; a process that connects without it (a test) does it at its first connect.
void PrepareDriver() {
  KeepInstallerLibraryLoaded();
  static const bool prepared = (SetDriverClientEncoding(), true);
  (void)prepared;
}

}  // namespace

void PrepareOdbc() {
  PrepareDriver();
  (void)DataSourceSetting("ledgerd-no-such-source", "Driver");
}

std::unique_ptr<Database> OpenOdbcDriver(const std::string& connect, int login_timeout_seconds) {
  PrepareDriver();
  auto db = std::make_unique<OdbcDatabase>();
  db->Connect(connect, login_timeout_seconds);
  return db;
}

std::unique_ptr<Database> OpenOdbc(const std::string& connect, int login_timeout_seconds) {
  PrepareDriver();
  if (odbc::ConnectText(connect).PostgresDriver()) return pg::OpenPostgres(connect, login_timeout_seconds, false);
  return OpenOdbcDriver(connect, login_timeout_seconds);
}

std::unique_ptr<Database> OpenOdbcReader(const std::string& connect, int login_timeout_seconds) {
  PrepareDriver();
  if (odbc::ConnectText(connect).PostgresDriver()) return pg::OpenPostgres(connect, login_timeout_seconds, true);
  auto db = std::make_unique<OdbcDatabase>();
  db->Connect(connect, login_timeout_seconds);
  db->MakeReadOnly();
  return db;
}

}  // namespace plat::db
