// The ODBC engine over unixODBC: the ODBC account sets whose data source is not one of the
// PostgreSQL driver (those go to the PostgreSQL engine, pg_db.cpp), such as the SQLite ODBC
// driver's. This file owns:
// - the connection through the driver manager (OdbcDatabase): its statements with bound
//   parameters and their prepared handles, its transactions, savepoints and client SQL;
// - the opening of an ODBC account set's connections (OpenOdbc, OpenOdbcReader), which
//   chooses the engine by the data source's driver;
// - what the driver manager needs once a process (PrepareOdbc): its installer library kept
//   loaded;
// - the Jet functions of a PostgreSQL database (EnsureJetFunctions).
#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>

#include "platform/db/client_sql.h"
#include "platform/db/db.h"
#include "platform/db/handover.h"
#include "platform/db/odbc/odbc_fetch.h"
#include "platform/db/odbc/odbc_handles.h"
#include "platform/db/odbc_source.h"
#include "platform/db/postgres/pg_db.h"
#include "platform/db/postgres/postgres_functions.h"
#include "platform/db/postgres/postgres_session.h"
#include "platform/db/sql_lexer.h"
#include "platform/mutex.h"

namespace plat::db {

namespace {

using namespace odbc;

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

  // A new connection of `connect`; a failure leaves the link to release what it has
  // allocated.
  static std::shared_ptr<Link> MakeLink(const std::string& connect, int login_timeout_seconds) {
    auto link = std::make_shared<Link>();
    Link& l = *link;
    {
      // The driver manager writes its settings into globals of its own at each
      // environment's allocation: connects side by side allocate one at a time.
      static Mutex allocating;
      MutexLock hold(allocating);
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
    // The caller's text as the driver takes it: "ODBC;" is not the driver's.
    const ConnectText parsed(connect);
    std::string text;
    for (const Attribute& a : parsed.attributes()) text += (text.empty() ? "" : ";") + a.raw;
    SQLCHAR out[1024];
    SQLSMALLINT out_len = 0;
    SQLRETURN rc = SQLDriverConnect(l.dbc, nullptr,
                                    reinterpret_cast<SQLCHAR*>(text.data()),
                                    static_cast<SQLSMALLINT>(text.size()), out, sizeof out,
                                    &out_len, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) l.Fail(SQL_HANDLE_DBC, l.dbc);
    l.connected = true;
    return link;
  }

  // Connects.
  void Connect(const std::string& connect, int login_timeout_seconds) {
    connect_ = connect;
    link_ = MakeLink(connect, login_timeout_seconds);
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

  long Execute(const std::string& sql) override {
    Usable();
    if (client_) sql::RefuseUnlessGbk(sql);
    std::string text = sql::UnqualifySetTargets(sql);
    RefuseClientSql(text, false);
    Statement s(link_);
    ExecDirect(s, text);
    SQLLEN rows = 0;
    if (!SQL_SUCCEEDED(SQLRowCount(s.get(), &rows))) return 0;
    return rows < 0 ? 0L : static_cast<long>(rows);
  }

  std::unique_ptr<Recordset> Query(const std::string& sql, RecordsetType type) override {
    Usable();
    if (client_) sql::RefuseUnlessGbk(sql);
    std::string text = sql::UnqualifySetTargets(sql);
    RefuseClientSql(text, access_ == ClientAccess::Query);
    auto s = std::make_unique<Statement>(link_);
    ExecDirect(*s, text);
    return std::make_unique<OdbcRecordset>(std::move(s), type);
  }

  long ExecuteBound(const std::string& sql, const std::vector<Value>& params) override {
    Usable();
    return RunBound(sql, params);
  }

  std::unique_ptr<Recordset> QueryBound(const std::string& sql, const std::vector<Value>& params,
                                        RecordsetType type) override {
    Usable();
    std::unique_ptr<Statement> s = TakePrepared(sql);
    Parameters p;
    p.Bind(*s, params);
    s->Check(SQLExecute(s->get()));
    return std::unique_ptr<Recordset>(std::make_unique<OdbcRecordset>(
        std::move(s), type, [this, sql](std::unique_ptr<Statement> used) { GiveBack(sql, std::move(used)); }));
  }

  std::unique_ptr<Recordset> OpenTable(const std::string&) override { NotOnOdbc(); }

  std::vector<TableDefInfo> TableDefs() override {
    Usable();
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
  }
  void BeginSnapshot() override { Begin(); }
  void Commit() override { End(SQL_COMMIT); }
  void Rollback() override { End(SQL_ROLLBACK); }
  void Savepoint(const std::string& name) override { InTransaction("SAVEPOINT " + name); }
  void ReleaseSavepoint(const std::string& name) override { InTransaction("RELEASE SAVEPOINT " + name); }
  void RollbackToSavepoint(const std::string& name) override { InTransaction("ROLLBACK TO SAVEPOINT " + name); }

  void BeginClientSql(ClientAccess access, const ClientSqlLimit& limit) override {
    if (access == ClientAccess::Query) {
      // The query runs where its work can be undone: in a savepoint of the open
      // transaction, or in a transaction of its own.
      Usable();
      if (in_transaction_) {
        Run(std::string("SAVEPOINT ") + kQuerySavepoint);
        query_scope_ = QueryScope::Savepoint;
      } else {
        Begin();
        query_scope_ = QueryScope::Transaction;
      }
    }
    client_ = true;
    access_ = access;
    (void)limit;  // the driver keeps no limit of its own; the serving limit is the server's
  }

  void EndClientSql() override {
    client_ = false;
    access_ = ClientAccess::Statements;
    const QueryScope scope = query_scope_;
    query_scope_ = QueryScope::None;
    std::string failure;
    try {
      // A query's scope is rolled back, which undoes whatever it did.
      if (scope == QueryScope::Savepoint) {
        InTransaction(std::string("ROLLBACK TO SAVEPOINT ") + kQuerySavepoint + "; RELEASE SAVEPOINT " +
                      kQuerySavepoint);
      } else if (scope == QueryScope::Transaction) {
        End(SQL_ROLLBACK);
      }
    } catch (const DbError& e) {
      failure = e.what();
    }
    RollbackStrayTransaction();
    if (!failure.empty()) throw DbError(failure);
  }

  void RollbackStrayTransaction() override {
    if (in_transaction_ || link_->lost || !link_->connected) return;
    // The driver rolls back a transaction that a statement began in autocommit mode, which
    // it knows of from the server's answer; it sends nothing when there is none.
    if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, link_->dbc, SQL_ROLLBACK))) link_->Failure(SQL_HANDLE_DBC, link_->dbc);
  }

  bool lost() const override { return link_->lost; }
  bool in_transaction() const override { return in_transaction_; }
  bool transactions_cost_round_trips() const override { return true; }

  Reconnect Reconnector() const override {
    return [connect = connect_, made = made_](int login_timeout_seconds) {
      made->Put(MakeLink(connect, login_timeout_seconds));
    };
  }

  bool Renew() override {
    std::optional<std::shared_ptr<Link>> fresh = made_->Take();
    if (!link_->lost) return true;
    if (!fresh) return false;
    // The statements kept on the old connection go with it; each text is prepared again
    // on the new one at its first use.
    prepared_.clear();
    link_ = std::move(*fresh);
    // A transaction begun on the old connection is gone: nothing may run as part of it.
    transaction_lost_ = in_transaction_;
    return true;
  }

 private:
  // Inside client SQL: refuses `text` when it controls transactions or (a query) is more
  // than one statement.
  void RefuseClientSql(const std::string& text, bool query) const {
    if (!client_) return;
    const std::string refusal = sql::ClientSqlRefusal(text, sql::Dialect::Sqlite, query);
    if (!refusal.empty()) throw DbError(refusal);
  }

  void ExecDirect(const Statement& s, std::string& text) {
    s.Check(SQLExecDirect(s.get(), reinterpret_cast<SQLCHAR*>(text.data()), static_cast<SQLINTEGER>(text.size())));
  }

  // Every call first: a lost connection, or a transaction lost with one, refuses at once.
  void Usable() const {
    if (link_->lost || transaction_lost_) throw DbError(kConnectionLost, kConnectionLostState);
  }

  // The server's own statements of its transactions and savepoints.
  void Run(const std::string& sql) {
    Statement s(link_);
    std::string text = sql;
    ExecDirect(s, text);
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
    in_transaction_ = false;
    if (transaction_lost_ || link_->lost) {
      // Lost before the COMMIT was sent: nothing of it is stored.
      transaction_lost_ = false;
      throw DbError(kConnectionLost, kConnectionLostState);
    }
    const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, link_->dbc, how);
    std::string state;
    std::string failure = SQL_SUCCEEDED(rc) ? std::string() : link_->Failure(SQL_HANDLE_DBC, link_->dbc, &state);
    if (!link_->lost) SetAutocommit(true);
    if (failure.empty()) return;
    // The COMMIT was sent and the connection lost: it may have committed, which this
    // engine cannot ask.
    if (link_->lost && how == SQL_COMMIT) throw CommitUnknown(failure + " (after its COMMIT was sent: it may have committed)");
    throw DbError(failure, state);
  }

  long RunBound(const std::string& sql, const std::vector<Value>& params) {
    std::unique_ptr<Statement> s = TakePrepared(sql);
    Parameters p;
    p.Bind(*s, params);
    s->Check(SQLExecute(s->get()));
    SQLLEN rows = 0;
    s->Check(SQLRowCount(s->get(), &rows));
    GiveBack(sql, std::move(s));
    return rows < 0 ? 0L : static_cast<long>(rows);
  }

  static constexpr size_t kPreparedLimit = 256;

  std::string connect_;  // what the database connected with, and every renewal after it
  // Where a renewal's thread leaves the connection it made (Reconnector).
  std::shared_ptr<Handover<std::shared_ptr<Link>>> made_ = std::make_shared<Handover<std::shared_ptr<Link>>>();
  std::shared_ptr<Link> link_;
  std::unordered_map<std::string, std::unique_ptr<Statement>> prepared_;
  bool in_transaction_ = false;
  bool transaction_lost_ = false;  // Begin's transaction was open on a connection since lost
  // Client SQL (BeginClientSql ... EndClientSql) and where its query runs.
  enum class QueryScope { None, Savepoint, Transaction };
  bool client_ = false;
  ClientAccess access_ = ClientAccess::Statements;
  QueryScope query_scope_ = QueryScope::None;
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

// Once, before the first connect: PrepareOdbc calls it before the threads that connect
// start; a process that connects without it (a test) does it at its first connect.
void PrepareDriver() { KeepInstallerLibraryLoaded(); }

}  // namespace

void PrepareOdbc() {
  PrepareDriver();
  (void)DataSourceSetting("ledgerd-no-such-source", "Driver");
}

std::unique_ptr<Database> OpenOdbc(const std::string& connect, int login_timeout_seconds) {
  PrepareDriver();
  if (odbc::ConnectText(connect).PostgresDriver()) return pg::OpenPostgres(connect, login_timeout_seconds, false);
  auto db = std::make_unique<OdbcDatabase>();
  db->Connect(connect, login_timeout_seconds);
  return db;
}

std::unique_ptr<Database> OpenOdbcClient(const std::string& connect, int login_timeout_seconds) {
  PrepareDriver();
  if (!odbc::ConnectText(connect).PostgresDriver()) throw DbError("a client role's connection needs PostgreSQL");
  return pg::OpenPostgres(connect, login_timeout_seconds, false, true);
}

std::string OdbcKeywordsNote(const std::string& connect) {
  PrepareDriver();
  return odbc::ConnectText(connect).PostgresDriver() ? pg::UnknownKeywordsNote(connect) : std::string();
}

std::unique_ptr<Database> OpenOdbcReader(const std::string& connect, int login_timeout_seconds, bool client) {
  PrepareDriver();
  if (odbc::ConnectText(connect).PostgresDriver()) return pg::OpenPostgres(connect, login_timeout_seconds, true, client);
  // Only PostgreSQL refuses the writes for sure; another driver may take the access mode
  // as a hint only.
  auto db = std::make_unique<OdbcDatabase>();
  db->Connect(connect, login_timeout_seconds);
  throw DbError("a read-only connection needs PostgreSQL, which refuses its writes");
}

}  // namespace plat::db
