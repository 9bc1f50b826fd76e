// The PostgreSQL engine: the ODBC account sets whose data source's driver is PostgreSQL's,
// connected through libpq as the data source says (pg_params.cpp), every wait on the
// database its caller's own under its deadline (pg_link.h), and every value, escape and
// failure text shaped as the ODBC driver shaped it (pg_shape.h). What a session is told and
// checked for is the same as on the ODBC engine (postgres_session.h).
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/db/client_sql.h"
#include "platform/db/db.h"
#include "platform/db/handover.h"
#include "platform/db/postgres/pg_client_scope.h"
#include "platform/db/postgres/pg_connect.h"
#include "platform/db/postgres/pg_db.h"
#include "platform/db/postgres/pg_failure.h"
#include "platform/db/postgres/pg_held_rows.h"
#include "platform/db/postgres/pg_link.h"
#include "platform/db/postgres/pg_lost_commit.h"
#include "platform/db/postgres/pg_prepared.h"
#include "platform/db/postgres/pg_rows.h"
#include "platform/db/postgres/pg_shape.h"
#include "platform/db/postgres/pg_transaction.h"
#include "platform/db/postgres/postgres_session.h"
#include "platform/db/row_bound.h"
#include "platform/db/sql_lexer.h"

namespace plat::db::pg {

namespace {

using odbc::Declarable;

// The type of a column of the server's schema (CreateTableSql), as PostgreSQL names it.
Oid TypeOf(ColumnKind kind) {
  switch (kind) {
    case ColumnKind::Whole: return 23;   // int4
    case ColumnKind::Small: return 21;   // int2
    case ColumnKind::Real: return 701;   // float8
    case ColumnKind::Text: break;
  }
  return 1042;  // bpchar
}

// The rows that a statement's result says it inserted, updated, deleted or merged; 0 for
// any other command (a cursor's MOVE counts rows too).
long RowsWritten(const PGresult* r) {
  if (PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_TUPLES_OK) return 0;
  const std::string tag = PQcmdStatus(const_cast<PGresult*>(r));
  for (const char* write : {"INSERT ", "UPDATE ", "DELETE ", "MERGE "}) {
    if (tag.compare(0, std::strlen(write), write) == 0) return std::atol(PQcmdTuples(const_cast<PGresult*>(r)));
  }
  return 0;
}
using odbc::kSnapshotSavepoint;
using odbc::XactFunctions;

class PgDatabase final : public Database {
 public:
  PgDatabase(ConnectWith with, Clock::time_point deadline) : with_(std::move(with)) {
    read_only_ = with_.read_only;
    // On the client role's connection the server's statements run unnamed: a client's own
    // statements there could otherwise EXECUTE one under the name it was prepared with.
    if (with_.client) prepared_.cache().NameNone();
    Install(ConnectAndSetUp(with_, deadline));
  }

  Engine engine() const override { return Engine::Postgres; }

  long Execute(const std::string& sql) override {
    Usable();
    WriteHeld();
    // The server's own text may set the session (a test's search path): read it again
    // before the next client statement.
    if (!scope_.active()) scope_.MarkSessionStale();
    return scope_.Call([&] {
      if (scope_.active()) sql::RefuseUnlessGbk(sql);
      const std::string text = sql::PostgresDialect(sql);
      scope_.Refuse(text, false);
      return Guarded([&] {
        // A client's queries run without a row of them read (QueriesReadNoRows); what
        // still hands rows back is read a row at a time and let go.
        const std::string run = scope_.active() ? scope_.TakeText() + odbc::QueriesReadNoRows(text, cursors_) : text;
        RowSink none(false, nullptr, link_->shape());
        long changed = 0;
        Direct(run, [&](int, const PGresult* r) {
          none.Take(r);
          changed += RowsWritten(r);
        });
        if (none.overflow()) std::rethrow_exception(none.overflow());
        return changed;
      });
    });
  }

  std::unique_ptr<Recordset> Query(const std::string& sql, RecordsetType type) override {
    Usable();
    WriteHeld();
    return scope_.Call([&] {
      if (scope_.active()) sql::RefuseUnlessGbk(sql);
      std::string text = sql::PostgresDialect(sql);
      scope_.Refuse(text, scope_.access() == ClientAccess::Query);
      // A query read as a stream through a cursor: a client's (a "Select"), in the
      // transaction that every query of a client has, and the server's own (a
      // synchronisation's), in its transaction or else held beyond it.
      if (type == RecordsetType::Stream &&
          (scope_.active() ? scope_.access() == ClientAccess::Query && transaction_.open() : true)) {
        if (std::optional<std::string> query = Declarable(text)) return OpenCursor(*query);
      }
      return Guarded([&] {
        // The scope's setting comes first, its own statement; the query's follows.
        const std::string scope = scope_.active() ? scope_.TakeText() : std::string();
        const int wanted = scope.empty() ? 0 : 1;
        RowSink rows(true, nullptr, link_->shape());
        Direct(
            scope + text,
            [&](int statement, const PGresult* r) {
              if (statement == wanted) rows.Take(r);
            },
            Fly(false, !scope_.active() || scope_.access() == ClientAccess::Query));
        return rows.Open(type);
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
    if (!transaction_.open() || scope_.active() || transaction_.snapshot()) {
      return ExecuteBound(form.Text(1), params);
    }
    std::string key = HeldRows::Key(form, params);
    if (held_.WriteFirst(form, key)) WriteHeld();
    held_.Hold(form, params, std::move(key));
    return -1;
  }

  bool deferred_failed() const override { return !held_.failure().empty(); }

  // A failure is kept for deferred_failed and Commit.
  void WriteHeld() override {
    held_.Write([&] { Usable(); }, [&](const UpsertForm& form, size_t rows, std::vector<Value> params) {
      return WriteHeldRows(form, rows, std::move(params));
    });
  }

  // One statement of rows held (HeldRows::Write).
  long WriteHeldRows(const UpsertForm& form, size_t rows, std::vector<Value> params) {
    if (!WantsXid()) return RunBound(form.Text(rows), params);
    // The transaction's id comes back with the rows, for its commit, and its mark is
    // written with them.
    // The client role's mark is written through its function, by ReadXid before the commit.
    if (commits_.client()) return RunBound(form.Text(rows), params);
    if (commits_.marks()) {
      const std::vector<Value> mark = commits_.MarkParams();
      params.insert(params.begin(), mark.begin(), mark.end());
      return RunBoundReadingXid(odbc::MarkingWith() + form.Text(rows) + " RETURNING " + xact_->id_if_assigned, params);
    }
    return RunBoundReadingXid(form.Text(rows) + " RETURNING " + xact_->id_if_assigned, params);
  }

  std::unique_ptr<Recordset> QueryBound(const std::string& sql, const std::vector<Value>& params,
                                        RecordsetType type) override {
    Usable();
    WriteHeld();
    return Guarded([&] {
      RowSink rows(true, nullptr, link_->shape());
      Prepared(sql, params, [&](const PGresult* r) { rows.Take(r); }, true);
      return rows.Open(type);
    });
  }

  std::unique_ptr<Recordset> QueryBoundRow(const std::string& sql, const std::vector<Value>& params,
                                           const std::vector<RowColumn>& columns, RecordsetType type) override {
    const int64_t limit = RowBytesLimit();
    if (limit <= 0) return QueryBound(sql, params, type);
    // The same few texts come again and again (a read by key of each table): the check is
    // written once for each.
    CheckedRead& read = checked_reads_[sql];
    if (read.limit != limit) {
      std::vector<Oid> types;
      std::vector<std::string> values;
      read.names.clear();
      for (const RowColumn& c : columns) {
        types.push_back(TypeOf(c.kind));
        values.push_back(c.value);
        read.names.push_back(c.name);
      }
      read.text = RowChecked(sql, types, limit);
      read.short_only = ShortOnly(sql, values, types, limit);
      read.check = std::make_shared<const RowCheck>(RowCheck{types});
      read.short_check = std::make_shared<const RowCheck>(RowCheck{std::move(types), false});
      read.limit = limit;
    }
    if (read.text.empty()) return QueryBound(sql, params, type);
    Usable();
    WriteHeld();
    return Guarded([&] {
      const auto run = [&](const std::string& text, const std::shared_ptr<const RowCheck>& check) {
        auto rows = std::make_unique<RowSink>(true, check);
        rows->set_names(read.names);
        Prepared(text, params, [&](const PGresult* r) { rows->Take(r); }, true);
        return rows;
      };
      // A short row comes by the few measures; no row, or only rows they do not find
      // short, by the whole check.
      if (!read.short_only.empty()) {
        std::unique_ptr<RowSink> rows = run(read.short_only, read.short_check);
        if (!rows->rows().empty() || rows->overflow()) return rows->Open(type);
      }
      return run(read.text, read.check)->Open(type);
    });
  }

  std::unique_ptr<Recordset> OpenTable(const std::string&) override { NotHere(); }

  std::vector<TableDefInfo> TableDefs() override {
    Usable();
    WriteHeld();
    // Only the tables that unqualified names reach: those of the search path.
    std::vector<TableDefInfo> out;
    auto rs = QueryBound(
        "SELECT table_name FROM information_schema.tables WHERE table_type = 'BASE TABLE' "
        "AND table_schema = ANY (current_schemas(false)) ORDER BY table_name",
        {}, RecordsetType::ForwardOnly);
    for (; !rs->IsEOF(); rs->MoveNext()) out.push_back(TableDefInfo{rs->GetValue(0).AsText(), false});
    return out;
  }

  void Begin() override {
    Usable();
    transaction_.Begin();
    commits_.NextTransaction();
  }
  void BeginSnapshot() override {
    Begin();
    try {
      // One round trip: the transaction opens with this first text, the query takes the
      // snapshot, and the savepoint lets a failed statement leave the transaction usable.
      Run(std::string("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ; SELECT 1; SAVEPOINT ") + kSnapshotSavepoint,
          true);
      transaction_.MarkSnapshot();
    } catch (const DbError&) {
      try {
        End(false);
      } catch (const DbError&) {
      }
      throw;
    }
  }
  void Commit() override {
    if (transaction_.open()) {
      // The rows held go first; the transaction commits only when all of them were written.
      // A write of held rows that a limit stopped stays a stop.
      std::exception_ptr failure;
      try {
        WriteHeld();
      } catch (const DbError&) {
        failure = std::current_exception();
      }
      if (!failure && !held_.failure().empty()) failure = std::make_exception_ptr(DbError(held_.failure()));
      if (failure) {
        try {
          End(false);
        } catch (const DbError&) {
          // The transaction is gone either way.
        }
        std::rethrow_exception(failure);
      }
    }
    End(true);
  }
  void Rollback() override { End(false); }
  void Savepoint(const std::string& name) override { InTransaction("SAVEPOINT " + name); }
  void ReleaseSavepoint(const std::string& name) override { InTransaction("RELEASE SAVEPOINT " + name); }
  void RollbackToSavepoint(const std::string& name) override {
    // Rows held since the savepoint go with the work it undoes, and so may the commit's
    // mark, written with them: it is written again before the COMMIT (the id stays).
    held_.Drop();
    transaction_.ForgetXid();
    InTransaction("ROLLBACK TO SAVEPOINT " + name);
  }

  void BeginClientSql(ClientAccess access, const ClientSqlLimit& limit) override {
    ScopeConnection connection(*this);
    scope_.Begin(connection, access, limit);
  }

  void EndClientSql() override {
    ScopeConnection connection(*this);
    scope_.End(connection);
  }

  // The server's tables are known: the session's check reads the role's rights on them,
  // read again before the next client statements.
  void SetColumnKinds(std::shared_ptr<const ColumnKinds> kinds) override { scope_.SetTables(kinds); }
  void SetSecretTables(const std::vector<std::string>& tables) override { scope_.SetSecretTables(tables); }

  void RollbackStrayTransaction() override {
    if (transaction_.open() || link_->lost()) return;
    // The session knows of a transaction that a statement began outside the server's own.
    const PGTransactionStatusType status = PQtransactionStatus(link_->conn());
    if (status != PQTRANS_INTRANS && status != PQTRANS_INERROR) return;
    try {
      Run("ROLLBACK");
    } catch (const DbError&) {
    }
  }

  bool lost() const override { return link_->lost(); }
  bool tells_lost_commits() const override { return xact_ != nullptr; }
  bool marks_commits() const override { return xact_ != nullptr && commits_.marks(); }
  bool lost_commit_pending() const override { return commits_.pending(); }
  bool in_transaction() const override { return transaction_.open(); }

  CommitOutcome LostCommitOutcome(std::chrono::steady_clock::time_point deadline) override {
    if (!commits_.pending()) return CommitOutcome::Unknown;
    Usable();
    return commits_.Outcome(*this, xact_ != nullptr ? *xact_ : odbc::kXactTxid, link_->server_version() / 10000,
                            deadline);
  }

  bool postgres() const override { return true; }
  std::string answering_host() const override { return link_->answered(); }
  bool upserts() const override { return true; }
  bool transactions_cost_round_trips() const override { return true; }

  Reconnect Reconnector() const override {
    return [with = with_, made = made_](int login_timeout_seconds) {
      made->Put(ConnectAndSetUp(with, LoginDeadline(login_timeout_seconds)));
    };
  }

  bool Renew() override {
    std::optional<Connected> fresh = made_->Take();
    if (!link_->lost()) return true;
    if (!fresh) return false;
    // The statements kept on the old connection go with it; each text is prepared again
    // on the new one at its first use.
    prepared_.cache().Clear();
    held_.Drop();
    Install(std::move(*fresh));
    // Read by the new connection's own check, which knows none of the server's tables.
    scope_.MarkSessionStale();
    // A transaction begun on the old connection is gone: nothing may run as part of it.
    transaction_.LoseConnection();
    return true;
  }

 private:
  // The connection as the client scope asks for it.
  class ScopeConnection final : public ClientScope::Connection {
   public:
    explicit ScopeConnection(PgDatabase& db) : db_(db) {}
    void Usable() override { db_.Usable(); }
    bool HoldsRows() const override { return db_.held_.any(); }
    void WriteHeld() override { db_.WriteHeld(); }
    odbc::SessionRows ReadSession(const std::string& text, const std::vector<Value>& params) override {
      return db_.ReadSession(text, params);
    }
    void RunReadOnly(const std::string& sql) override { db_.Run(sql, true); }
    void InTransaction(const std::string& sql) override { db_.InTransaction(sql); }
    void Begin() override { db_.Begin(); }
    void End(bool commit) override { db_.End(commit); }
    bool in_transaction() const override { return db_.transaction_.open(); }
    bool read_only() const override { return db_.read_only_; }
    void RollbackStrayTransaction() override { db_.RollbackStrayTransaction(); }

   private:
    PgDatabase& db_;
  };

  // A query as a cursor of the server's own, read in pieces (PieceRecordset), a client's
  // under the scope's limit: each FETCH waits under it as any statement does, and none
  // starts past the deadline, which counts to the query's last row. A client's cursor ends
  // with the query's savepoint or transaction, which is rolled back after it; the client's
  // text has been refused if it is not one query, and DECLARE itself is refused there, so
  // the server's own is the only one. The server's own query outside a transaction gets a
  // cursor held beyond the transaction of its declaration (the database server keeps the
  // result), closed once it has ended. Where the database server measures the rows first:
  // CursorReads::Declare.
  std::unique_ptr<Recordset> OpenCursor(const std::string& query) {
    const std::string name = "ledger_select_" + std::to_string(++cursors_);
    const bool held = !scope_.active() && !transaction_.open();
    std::function<void()> done;
    if (held) {
      done = [this, name, link = std::weak_ptr<Link>(link_)] {
        // Only on the connection it was declared on, where it lives until it is closed: told
        // by the connection itself, not its address, which a later one may take.
        if (link.lock() != link_ || link_->lost()) return;
        try {
          Run("CLOSE " + name);
        } catch (const DbError&) {
        }
      };
    }
    // Its rounds only read (Fly): the cursor is a query's, a client's only in a scope of Query.
    const CursorReads cursor(
        [this](const std::string& text, const std::function<void(int, const PGresult*)>& take) {
          Direct(text, take, Fly(false, true));
        },
        name, held, link_->shape());
    CursorReads::First first;
    try {
      first = Guarded([&] {
        return cursor.Declare(query, scope_.active() ? scope_.TakeText() : std::string(), !scope_.active());
      });
    } catch (const DbError&) {
      if (done) done();
      throw;
    }
    if (first.closed) done = nullptr;
    return std::make_unique<PieceRecordset>(std::move(first.piece), [this, cursor, check = first.check](long rows) {
      return scope_.Call([&] {
        Usable();
        if (scope_.active() && scope_.TimeUp()) throw StatementStopped(kClientSqlTimeLimit);
        return Guarded([&] { return cursor.Fetch(rows, check); });
      });
    }, std::move(done));
  }

  // Whether the client scope's own time is up: a cancel by its statement_timeout stops it.
  std::function<bool()> ScopeTimeUp() const {
    return [this] { return scope_.TimeUp(); };
  }

  // The limits of a statement that serves the caller (Flight). `reads`: it writes nothing,
  // and so goes without the idle check where its caller runs it again after any loss
  // (ReadsRunAgain).
  Flight Fly(bool commit, bool reads = false) const {
    Flight f;
    f.client = scope_.active() && scope_.limit().any();
    f.serving = ServingLimit::Current();
    f.limits.commit = commit;
    f.limits.idle_check = !reads || !ReadsRunAgain::active();
    if (f.client) {
      f.limits.deadline = scope_.deadline();
      f.limits.at_deadline = kClientSqlTimeLimit;
      f.limits.stop = scope_.limit().stop ? &scope_.limit().stop : nullptr;
    }
    if (f.serving != nullptr && f.serving->deadline() < f.limits.deadline) {
      f.limits.deadline = f.serving->deadline();
      f.limits.at_deadline = kServingTimeLimit;
    }
    if (f.serving != nullptr) f.limits.end = f.serving->end();
    return f;
  }

  // Runs a text of statements (the simple protocol) as the connection's next round, the
  // transaction's BEGIN in front of it when it is still to be sent; each result of
  // statement n (of the text) goes to `take`. `flight` gives its limits (by default those of
  // a statement that serves the caller); `comment` the text of its failure.
  void Direct(const std::string& text, const std::function<void(int, const PGresult*)>& take,
              std::optional<Flight> flight = std::nullopt, const char* comment = kExecuting) {
    if (!flight) flight = Fly(false);
    StopIfDue(*flight);
    std::string run = Sendable(text);
    const bool begin = transaction_.TakeBegin();
    const int skip = begin ? 1 : 0;
    if (begin) run = "BEGIN;" + run;
    RunRound(
        *link_, run,
        [&](int statement, const PGresult* r) {
          if (statement >= skip) take(statement - skip, r);
        },
        *flight, comment, ScopeTimeUp(),
        [&](const Link::Round& round) {
          sent_ = round.sent;
          // Nothing went: the transaction's BEGIN is still to be sent.
          if (!round.sent && !round.ended) transaction_.PutBackBegin(begin);
        });
  }

  // Runs the server's statement `sql` (? markers) with `params` (PreparedRounds::Run), once
  // the statements let go are deallocated. `reads`: a query of the server's (Fly).
  void Prepared(const std::string& sql, const std::vector<Value>& params, const std::function<void(const PGresult*)>& take,
                bool reads = false) {
    const Flight flight = Fly(false, reads);
    StopIfDue(flight);
    CloseDropped();
    prepared_.Run(PreparedRounds::Connection{*link_, transaction_, sent_, ScopeTimeUp()}, flight, sql, params, take);
  }

  // The statements let go (after a failed use, or used least recently past the cache's
  // bound), deallocated once no transaction is open (in a failed one nothing runs but its
  // end).
  void CloseDropped() {
    if (!prepared_.cache().has_dropped() || transaction_.open() || transaction_.begin_pending() ||
        link_->lost() || PQtransactionStatus(link_->conn()) != PQTRANS_IDLE) {
      return;
    }
    std::string text;
    for (const std::string& name : prepared_.cache().TakeDropped()) text += "DEALLOCATE " + name + ";";
    try {
      Run(text);
    } catch (const DbError&) {
      // Each goes with the connection at the latest.
    }
  }

  // Runs a statement's work. Inside a snapshot transaction a failure rolls back to the
  // snapshot's savepoint before it is raised: the transaction goes on as if the statement
  // had not run (it only reads), as on SQLite, where a failed statement ends nothing.
  template <class Work>
  auto Guarded(Work work) -> decltype(work()) {
    try {
      return work();
    } catch (const DbError&) {
      if (transaction_.snapshot() && !link_->lost()) {
        try {
          Run(std::string("ROLLBACK TO SAVEPOINT ") + kSnapshotSavepoint);
        } catch (const DbError&) {
          // The transaction stays failed; its end rolls it back.
        }
      }
      throw;
    }
  }

  // The server's own statements of the session, its transactions and savepoints: never
  // cancelled by a limit (a savepoint's rollback must undo what it undoes); at the limit's
  // deadline past the grace their connection is ended. `reads`: they write nothing (Fly).
  void Run(const std::string& sql, bool reads = false) {
    Flight flight = Fly(false, reads);
    flight.limits.cancel = false;
    flight.limits.stop = nullptr;
    Direct(sql, [](int, const PGresult*) {}, flight);
  }

  // A savepoint statement, only inside a transaction that Begin opened.
  void InTransaction(const std::string& sql) {
    if (!transaction_.open()) throw DbError("no transaction is active");
    Usable();
    WriteHeld();
    Run(sql);
  }

  // Commits or rolls back. A transaction lost with its connection ends here too, its
  // commit refused.
  void End(bool commit) {
    if (!transaction_.open()) throw DbError("no transaction is active");
    const Transaction::Closing closing = transaction_.Close(commit, xact_ != nullptr, read_only_);
    held_.Drop();  // a rollback drops them; a commit wrote them first
    held_.ClearFailure();
    if (transaction_.lost() || link_->lost()) {
      // Lost before the COMMIT was sent: nothing of it is stored.
      transaction_.EndLost();
      throw DbError(kConnectionLost, kConnectionLostState);
    }
    if (closing.wants_xid) ReadXidBeforeCommit();
    // What the COMMIT ends: empty when it wrote nothing, or the id cannot be read.
    const std::string xid = transaction_.TakeXid(commit);
    // Nothing of the transaction reached the database: nothing to end there.
    if (transaction_.TakeBegin()) return;
    SendEnd(commit, xid, closing.may_write);
  }

  // The transaction's id before its COMMIT. Where it cannot be read the COMMIT is not sent:
  // the transaction is rolled back (a failed statement has spoiled it anyway), nothing of
  // it stored.
  void ReadXidBeforeCommit() {
    try {
      ReadXid();
    } catch (const DbError&) {
      if (!link_->lost()) {
        try {
          Run("ROLLBACK");
        } catch (const DbError&) {
        }
      }
      transaction_.TakeBegin();
      throw;
    }
  }

  // Sends the COMMIT or ROLLBACK of a transaction that reached the database, `xid` its id
  // where it was read. A commit runs the checks that were deferred to it, and so what a
  // client planted in them: it is cancelled as any statement is. PostgreSQL then rolls the
  // transaction back and says so, so that the commit failed for certain
  // (StatementStopped); only a connection lost meanwhile leaves it unknown. A rollback is
  // never cancelled.
  void SendEnd(bool commit, const std::string& xid, bool may_write) {
    Flight flight = Fly(commit);
    if (!commit) {
      flight.limits.cancel = false;
      flight.limits.stop = nullptr;
    }
    try {
      Direct(commit ? "COMMIT" : "ROLLBACK", [](int, const PGresult*) {}, flight, nullptr);
    } catch (const DbError& e) {
      if (link_->lost() && sent_ && (!xid.empty() || (xact_ == nullptr && may_write))) {
        // The COMMIT was sent: whether it committed is asked once the connection is renewed,
        // where it can be.
        if (!xid.empty()) commits_.Lost(xid, scope_.SessionValue("backend"));
        throw CommitUnknown(std::string(e.what()) + " (after its COMMIT was sent: it may have committed)");
      }
      throw;
    }
  }

  // Whether the transaction's id is still to be read before its commit: on a server that
  // tells it, in a transaction that may write.
  bool WantsXid() const { return transaction_.WantsXid(xact_ != nullptr, read_only_); }

  // The transaction's id just before its COMMIT, in a statement of its own.
  void ReadXid() {
    const std::vector<Value> params = commits_.MarkParams();
    const std::string text = commits_.client() ? odbc::ReadClientXidStatement(*xact_, commits_.marks())
                                               : odbc::ReadXidStatement(*xact_, commits_.marks());
    auto rs = QueryBound(text, params, RecordsetType::ForwardOnly);
    transaction_.SetXid(rs->IsEOF() || rs->GetValue(0).IsNull() ? std::string() : rs->GetValue(0).AsText());
  }

  // As RunBound, for a write that returns the transaction's id with each row (RETURNING):
  // the first row's is kept for the commit; a write that changed no row returns none.
  // Returns the rows changed: the rows returned.
  long RunBoundReadingXid(const std::string& sql, const std::vector<Value>& params) {
    return Guarded([&] {
      long rows = 0;
      bool first = true;
      Prepared(sql, params, [&](const PGresult* r) {
        const ExecStatusType status = PQresultStatus(r);
        if (status != PGRES_SINGLE_TUPLE && status != PGRES_TUPLES_OK) return;
        rows += PQntuples(r);
        if (!first || status != PGRES_SINGLE_TUPLE || PQntuples(r) == 0) return;
        first = false;
        transaction_.SetXid(PQgetisnull(r, 0, 0) ? std::string() : std::string(PQgetvalue(r, 0, 0)));
      });
      return rows;
    });
  }

  long RunBound(const std::string& sql, const std::vector<Value>& params) {
    return Guarded([&] {
      long rows = 0;
      Prepared(sql, params, [&](const PGresult* r) {
        const ExecStatusType status = PQresultStatus(r);
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) rows = std::atol(PQcmdTuples(const_cast<PGresult*>(r)));
      });
      return rows;
    });
  }

  // The rows of a check of the session or of the server's tables, by name.
  odbc::SessionRows ReadSession(const std::string& text, const std::vector<Value>& params) {
    odbc::SessionRows out;
    auto rs = QueryBound(text, params, RecordsetType::ForwardOnly);
    for (; !rs->IsEOF(); rs->MoveNext()) out.emplace_back(rs->GetValue(0).AsText(), rs->GetValue(1).AsText());
    return out;
  }

  // Every call first: a lost connection, or a transaction lost with one, refuses at once.
  void Usable() const {
    if (link_->lost() || transaction_.lost()) throw DbError(kConnectionLost, kConnectionLostState);
  }


  // A connection made and set up in place of the engine's own: its link, how it reads a
  // transaction's id, its session and its marks. A pending lost commit stays.
  void Install(Connected made) {
    link_ = std::move(made.link);
    xact_ = made.xact;
    scope_.SetSession(std::move(made.session));
    commits_.TakeMarks(made.marks);
  }

  const ConnectWith with_;  // what the open connected with, and every renewal after it
  // Where a renewal's thread leaves the connection it made (Reconnector).
  std::shared_ptr<Handover<Connected>> made_ = std::make_shared<Handover<Connected>>();
  HeldRows held_;  // the rows that UpsertLater holds

  std::shared_ptr<Link> link_;
  const XactFunctions* xact_ = nullptr;  // null: PostgreSQL before 10
  PreparedRounds prepared_;  // the texts prepared on the connection, and their rounds
  bool sent_ = false;                 // the last round went to the database server
  Transaction transaction_;  // the transaction that Begin opened
  LostCommits commits_;  // the marks of its commits, and a commit lost with its connection
  bool read_only_ = false;     // every transaction is READ ONLY (ConnectWith::read_only)
  unsigned long cursors_ = 0;  // the cursors of client queries so far, which name each
  ClientScope scope_;  // client SQL (BeginClientSql ... EndClientSql)
  // The reads of one row as the database server measures them (QueryBoundRow), by text.
  struct CheckedRead {
    int64_t limit = 0;  // the bound they were written for
    std::string text;   // empty: nothing to measure
    std::string short_only;  // the read of a short row alone (ShortOnly); empty: none
    std::shared_ptr<const RowCheck> check;        // the whole check's rows
    std::shared_ptr<const RowCheck> short_check;  // short_only's, without a mark
    std::vector<std::string> names;  // the columns' (the check's are its own)
  };
  // `sql` with the first measure of its row (RowShortWhere over `values`) added to its
  // WHERE's conditions, before its closing " LIMIT 1"; empty where it has no WHERE, ends
  // otherwise or a value is not known (the whole check then reads the row alone).
  static std::string ShortOnly(const std::string& sql, const std::vector<std::string>& values,
                               const std::vector<Oid>& types, int64_t limit) {
    static const std::string kLimit = " LIMIT 1";
    if (sql.size() < kLimit.size() || sql.compare(sql.size() - kLimit.size(), kLimit.size(), kLimit) != 0) return {};
    if (sql.find(" WHERE ") == std::string::npos || sql.find(" ORDER BY ") != std::string::npos) return {};
    if (std::any_of(values.begin(), values.end(), [](const std::string& v) { return v.empty(); })) return {};
    const std::string short_row = RowShortWhere(values, types, limit);
    if (short_row.empty()) return {};
    return sql.substr(0, sql.size() - kLimit.size()) + " AND " + short_row + kLimit;
  }
  std::unordered_map<std::string, CheckedRead> checked_reads_;
};

}  // namespace

bool IsPostgresEngine(const Database& db) { return dynamic_cast<const PgDatabase*>(&db) != nullptr; }

std::unique_ptr<Database> OpenPostgres(const std::string& connect, int login_timeout_seconds, bool read_only,
                                       bool client) {
  return std::make_unique<PgDatabase>(ConnectWith{connect, read_only, client}, LoginDeadline(login_timeout_seconds));
}

}  // namespace plat::db::pg
