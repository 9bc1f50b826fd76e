// The server's database interface, the one the rest of the server sees. This file owns:
// - a database connection (Database), its statements and recordsets (Recordset, Value),
//   its transactions (Transaction) and client SQL (ClientSql, ClientSqlLimit);
// - the failures (DbError and its kinds: a refused write, a stopped statement, a commit
//   whose outcome is unknown) and the bounds of a statement's work (ServingLimit, the row
//   bound, SQLite's memory bound and its shares among the account sets), and the reads
//   that their caller runs again after any loss of their connection (ReadsRunAgain);
// - the opening of the engines' connections: SQLite (the SQLite account sets and the local
//   work database), and the ODBC account sets over unixODBC or, for a PostgreSQL data
//   source, over libpq (OpenOdbc and OpenOdbcReader choose); the making of a database's
//   tables and of the functions that client SQL calls (CreateTables, EnsureJetFunctions).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/db/request_deadline.h"

namespace plat::db {

// A database failure, carrying the engine's own message.
class DbError : public std::runtime_error {
 public:
  explicit DbError(const std::string& what, std::string sqlstate = std::string())
      : std::runtime_error(what), sqlstate_(std::move(sqlstate)) {}
  explicit DbError(const char* what) : std::runtime_error(what) {}

  // The five characters of the SQL standard's state of the failure, as the database told it
  // (SQLite's codes given the like state: "42P01" no such table, "42501" not authorised,
  // "55P03" busy or locked, "53200" out of memory or the bound of SQLite's memory, "53100"
  // disk full, "57014" interrupted, "58030" an I/O error); empty when none is known.
  const std::string& sqlstate() const { return sqlstate_; }

 private:
  std::string sqlstate_;
};

// Whether `state` says that a table is missing (42P01; 42S02, an ODBC driver's): a failure
// of that table alone, which the next statement does not meet.
inline bool TableMissing(const std::string& state) { return state == "42P01" || state == "42S02"; }

// A statement that a read-only connection refuses because it would write.
class ReadOnlyRefusal : public DbError {
 public:
  using DbError::DbError;
};

// One column value as an engine hands it over or takes it.
class Value {
 public:
  enum class Kind { Null, Long, Double, Bool, Text };

  Value() = default;  // Null
  static Value Long(int32_t v) { return Value(Storage(std::in_place_index<1>, v)); }
  static Value Double(double v) { return Value(Storage(std::in_place_index<2>, v)); }
  static Value Bool(bool v) { return Value(Storage(std::in_place_index<3>, v)); }
  static Value Text(std::string v) { return Value(Storage(std::in_place_index<4>, std::move(v))); }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool IsNull() const { return v_.index() == 0; }

  // Conversions never fail: Null gives 0, false or ""; a text gives its leading number.
  int32_t AsLong() const;
  double AsDouble() const;
  bool AsBool() const;
  std::string AsText() const;  // numbers in their plain decimal form
  // Appends AsText() to `out`.
  void AppendText(std::string& out) const;
  // The most bytes that AppendText adds: a text's length, a number's longest text.
  size_t TextBound() const;
  // The bytes that the value's text takes in memory (0 but for a text).
  size_t TextBytes() const { return v_.index() == 4 ? std::get<4>(v_).size() : 0; }

  bool operator==(const Value& other) const = default;

 private:
  using Storage = std::variant<std::monostate, int32_t, double, bool, std::string>;
  explicit Value(Storage v) : v_(std::move(v)) {}
  Storage v_;
};

// The bytes that the texts of a row's values take (Value::TextBytes).
int64_t RowTextBytes(const std::vector<Value>& row);

enum class RecordsetType {
  Snapshot,     // read-only, all rows, moves in both directions
  Dynaset,      // updatable rows of a query over one table
  Table,        // a whole table on its first index: Seek, AddNew, Edit
  ForwardOnly,  // read-only, forward only (the ODBC cursors)
  // Read-only, forward only, each row read as the recordset moves onto it: the statement
  // stays open until the recordset goes (long results that are read once).
  Stream,
};

// The rows of a query or table. A recordset is used by one thread at a time and must not
// outlive its database.
class Recordset {
 public:
  virtual ~Recordset() = default;
  Recordset(const Recordset&) = delete;
  Recordset& operator=(const Recordset&) = delete;

  // Result columns in result order, their names as the engine reports them.
  virtual int FieldCount() const = 0;
  virtual std::string FieldName(int index) const = 0;

  // The value at `index` of the current row; DbError beyond the columns or off the rows.
  virtual Value GetValue(int index) = 0;
  // Appends GetValue(index).AsText() to `out` (an engine may do it without the copy).
  virtual void AppendText(int index, std::string& out) { GetValue(index).AppendText(out); }
  // The most bytes that AppendText(index) adds for the current row (Value::TextBound),
  // told without a copy where the engine can.
  virtual size_t TextBound(int index) { return GetValue(index).TextBound(); }
  // Whether the value at `index` of the current row is held as bytes (an SQLite blob,
  // PostgreSQL's bytea), which GetValue gives as a text; false where the engine cannot tell.
  virtual bool IsBytes(int index) { (void)index; return false; }
  // The bytes that the values of the current row take as the recordset holds them, or as
  // the engine does for it: the texts of a row in hand, SQLite's texts and blobs of the
  // statement's row; 0 where it cannot tell.
  virtual int64_t RowBytes() { return 0; }

  virtual bool IsEOF() const = 0;
  virtual bool IsBOF() const = 0;
  virtual void MoveNext() = 0;
  virtual void MovePrev() = 0;   // not on ForwardOnly
  virtual void MoveFirst() = 0;  // not on ForwardOnly
  virtual void MoveLast() = 0;   // not on ForwardOnly
  // Rows of the result (for Table and Dynaset: rows currently in the table's selection).
  virtual long RecordCount() = 0;

  // Editing, on Dynaset and Table recordsets: AddNew or Edit, setters, then Update.
  virtual void AddNew() = 0;
  virtual void Edit() = 0;
  virtual void SetValue(const std::string& column, const Value& value) = 0;
  virtual void Update() = 0;
  virtual void CancelUpdate() = 0;

  // Table recordsets: finds the row whose key (the table's first index, up to six
  // columns) equals `key`, and makes it current. Returns false when there is none.
  virtual bool Seek(const std::vector<Value>& key) = 0;

 protected:
  Recordset() = default;
};

// Which engine serves a database: SQLite's own, PostgreSQL's (libpq, for the data sources
// of the PostgreSQL ODBC driver), or the ODBC driver manager's (another ODBC data source).
// The last two take ODBC's SQL and read results as ODBC does.
enum class Engine { Sqlite, Postgres, Odbc };

// What a column of the server's schema takes, as PostgreSQL's column types take it: for
// the checks of client statements' writes on SQLite, whose columns take any value.
enum class ColumnKind : uint8_t {
  Text,   // a GBK text
  Whole,  // a whole number of 32 bits (INTEGER)
  Small,  // a whole number of 16 bits (SMALLINT: the yes/no columns)
  Real,   // a finite double (DOUBLE PRECISION)
};
// The kinds of the columns of the server's tables, by "TABLE.COLUMN", both in upper case.
using ColumnKinds = std::unordered_map<std::string, ColumnKind>;

// What the table definitions of a database report.
struct TableDefInfo {
  std::string name;
  bool system = false;  // the engine's own tables
};

// One open database. Statements come in two forms:
// - dialect text (Execute, Query): on SQLite the Jet form that the rules, tools and clients
//   write, rewritten here; on ODBC the text after ToOdbcSql, fixed here for the server;
// - portable text with ? parameters (ExecuteBound, QueryBound): the server's own record
//   statements, run as written with the values bound, never rewritten.
// An insert or update by key ("INSERT INTO t (...) VALUES (?, ...) ON CONFLICT ..."), in
// parts, so that one statement can carry several rows: head, the row once for each, then
// the tail. The first key_count values of each row are its key.
struct UpsertForm {
  std::string head;  // "INSERT INTO t (c1, ...) VALUES "
  std::string row;   // "(?, ...)"
  std::string tail;  // " ON CONFLICT (k1, ...) DO ..."
  size_t key_count = 0;
  // Whether the statement changes a row for every row it carries (DO UPDATE), so that a
  // count of rows changed short of them means that a rule or trigger of the table did away
  // with a write; DO NOTHING changes no row whose key is there already.
  bool writes_every_row = false;
  std::string table{};  // as a failure names it

  std::string Text(size_t rows) const {
    std::string text = head;
    for (size_t i = 0; i < rows; ++i) {
      if (i > 0) text += ", ";
      text += row;
    }
    return text + tail;
  }
};

// What ends a client's statement before its end (Database::BeginClientSql).
struct ClientSqlLimit {
  // Wall-clock seconds from the scope's start to the statement's last row; 0: none.
  int seconds = 0;
  // Whether the statement is to stop now (the server stops, its client has gone or its
  // connection is to end). Asked no more than twice a second while a statement runs, on the
  // statement's thread or on a thread that watches it; empty: never.
  std::function<bool()> stop;

  // When the seconds began to count, when earlier than the scope (a statement that waited
  // for its turn); the epoch: at the scope's start.
  std::chrono::steady_clock::time_point since{};

  // Whether there is anything to watch a statement for.
  bool any() const { return seconds > 0 || stop; }
  // When the time limit of a scope that begins at `start` runs out (never without one).
  std::chrono::steady_clock::time_point Deadline(std::chrono::steady_clock::time_point start) const {
    if (since != std::chrono::steady_clock::time_point{}) start = since;
    return seconds > 0 ? start + std::chrono::seconds(seconds) : std::chrono::steady_clock::time_point::max();
  }
};

// What a stopped statement raises: StatementStopped with one of these texts. The first two
// stop a client's statement (ClientSqlLimit), the others any statement that serves a
// request (ServingLimit).
inline constexpr const char* kClientSqlTimeLimit = "the statement ran past the time limit of client SQL and was stopped";
inline constexpr const char* kClientSqlStopped =
    "the statement was stopped: the server is stopping or its client has gone";
inline constexpr const char* kServingTimeLimit = "the statement ran past the time limit of a request and was stopped";
inline constexpr const char* kServingStopped = "the statement was stopped: the server is stopping";

// A statement stopped before its end by a limit or by the server's stop.
class StatementStopped : public DbError {
 public:
  using DbError::DbError;
};

// What a call on a lost connection raises, and a transaction that was open on it, with
// the SQLSTATE of a connection that does not exist.
inline constexpr const char* kConnectionLost = "the connection to the database is lost";
inline constexpr const char* kConnectionLostState = "08003";
// Whether `state` is of the class of connection failures (08).
inline bool ConnectionFailed(const std::string& state) { return state.compare(0, 2, "08") == 0; }

// A statement that found its connection lost before anything of it went to the database:
// its send failed, or (PostgreSQL) the database server had ended the session while the
// connection sat idle, no transaction open, and said so before the statement was sent (but
// to a read that runs again after any loss, ReadsRunAgain, which does not ask). It
// did nothing there, so the work it belongs to can run again on the renewed connection as
// if nothing had happened (a transaction open on the lost connection is gone all the same).
// Its text is the loss's, as if the statement had met it.
class LostBeforeSent : public DbError {
 public:
  using DbError::DbError;
};

// A commit whose connection was lost after its COMMIT was sent: the transaction may have
// committed or not. The database keeps what tells it (Database::LostCommitOutcome).
class CommitUnknown : public DbError {
 public:
  using DbError::DbError;
};

// What became of a commit that raised CommitUnknown.
enum class CommitOutcome {
  Committed,
  NotCommitted,
  Unknown,  // not known yet (no connection, still in progress), or never to be known
};

// A result read no further at a row longer than the bound of one row (SetRowBytesLimit):
// the rows before it were read, the row itself only up to the bound.
class ResultTooLarge : public StatementStopped {
 public:
  using StatementStopped::StatementStopped;
};

// The most bytes that one row of a result may take as it is read (0: no bound), and the
// name of the setting that says so, for the refusal's text; process-wide, set at start-up.
// A row longer than that raises ResultTooLarge as it is read, before it is copied whole.
// ODBC only: SQLite bounds a value itself.
void SetRowBytesLimit(int64_t bytes, const std::string& setting);
// While one lives, the reads that its thread makes bound one row by `bytes` (0: no bound),
// a longer one refused naming `setting`, in place of SetRowBytesLimit's bound: a tool's
// reads of a set, bounded by what the tool may hold rather than by a client's result.
class ThreadRowBound {
 public:
  ThreadRowBound(int64_t bytes, const char* setting);
  ~ThreadRowBound();
  ThreadRowBound(const ThreadRowBound&) = delete;
  ThreadRowBound& operator=(const ThreadRowBound&) = delete;

 private:
  int64_t previous_;
  const char* previous_setting_;
};

// While one lives, every statement that its thread runs, on any database, stops at the
// deadline (`seconds` from the limit's start; 0: none) and once the server stops
// (plat::StopRequested), raising StatementStopped (kServingTimeLimit, kServingStopped):
// code that a client planted (a trigger, a CHECK, a view) runs inside the server's own
// statements, which so cannot hold the thread that serves a request. SQLite stops a
// statement between the steps of its program, and the server's functions whose one call can
// take long inside the call; PostgreSQL's statement is cancelled by a thread that watches it
// (another ODBC data source's is not), and so is its COMMIT, the transaction rolled
// back (what it checks runs planted code too); never a ROLLBACK, a savepoint's statement or
// the session's settings. Past the limit's end (the grace after the deadline, or the end of
// the request's one deadline, StepTime::end) a PostgreSQL statement still running has its
// connection ended. One made while another lives on the same thread takes its place until
// it ends, its deadline and end no later than the other's; a statement that it stops counts
// as stopped for both.
class ServingLimit {
 public:
  explicit ServingLimit(int seconds);
  // One whose deadline was fixed before (max: none), for work that counts from an earlier
  // start; its end one grace after it.
  explicit ServingLimit(std::chrono::steady_clock::time_point deadline);
  // One step of a request's work, as its one deadline bounds it (request_deadline.h).
  explicit ServingLimit(const StepTime& step);
  ~ServingLimit();
  ServingLimit(const ServingLimit&) = delete;
  ServingLimit& operator=(const ServingLimit&) = delete;

  // The limit of the calling thread, or null.
  static ServingLimit* Current();
  std::chrono::steady_clock::time_point deadline() const { return deadline_; }
  // By then the work under it has ended, the grace after a stop included (max: never).
  std::chrono::steady_clock::time_point end() const { return end_; }
  // Why a statement under this limit is to stop at `now`, or null.
  const char* StopReason(std::chrono::steady_clock::time_point now) const;
  // Whether a statement was stopped under it (on its thread only).
  bool stopped() const { return stopped_; }
  void MarkStopped();
  // Moves the deadline and end of this limit and of those it is nested in by `by`: time
  // that counts against none of them (a test's hold). Between statements only, on its
  // thread.
  void Postpone(std::chrono::steady_clock::duration by);

  // While one lives, the limits that its thread made before it do not hold: a limit made
  // inside it counts from its own start alone, and what it stops counts for it alone (the
  // commit of a pass and the requests run again after it, inside a request that finished
  // the pass).
  class Apart {
   public:
    Apart();
    ~Apart();
    Apart(const Apart&) = delete;
    Apart& operator=(const Apart&) = delete;

   private:
    ServingLimit* saved_;
  };

 private:
  void Nest();

  ServingLimit* outer_;
  std::chrono::steady_clock::time_point deadline_;
  std::chrono::steady_clock::time_point end_;
  bool stopped_ = false;
};

// While one lives, made `on`, the reads that its thread runs belong to work that its
// caller runs again after any loss of their connection, also one met after a statement
// went (a read by key, a Select, a synchronisation, a login's look-up): on PostgreSQL they
// go without first asking an idle connection's socket whether the database server ended
// the session meanwhile. Such a loss then fails the read once it went (DbError, the
// connection lost), not before (LostBeforeSent), and the read runs again all the same.
// The reads are Query (a client's only in a scope of ClientAccess::Query), QueryBound,
// QueryBoundRow, the rows of their recordsets, BeginSnapshot and the opening of a client
// query's scope. Whatever else runs meanwhile still asks first: the rows held that a read
// writes before it, a client's statements, the server's own statements, a commit, a
// savepoint. One made not `on` (work that runs again on a connection lost as it began,
// which a later loss runs again only when it is found before anything went) takes the
// place of one made before it until it ends.
class ReadsRunAgain {
 public:
  explicit ReadsRunAgain(bool on = true);
  ~ReadsRunAgain();
  ReadsRunAgain(const ReadsRunAgain&) = delete;
  ReadsRunAgain& operator=(const ReadsRunAgain&) = delete;

  // Whether the reads of the calling thread run again so now.
  static bool active();

 private:
  bool saved_;
};

class Database {
 public:
  virtual ~Database() = default;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  virtual Engine engine() const = 0;

  // Runs a text of statements; returns the rows that its inserts, updates and deletes
  // changed, as the engine counts them (a rule or trigger of a table may make that count
  // differ from what the table keeps).
  virtual long Execute(const std::string& sql) = 0;
  virtual std::unique_ptr<Recordset> Query(const std::string& sql, RecordsetType type) = 0;

  // Returns the number of rows changed.
  virtual long ExecuteBound(const std::string& sql, const std::vector<Value>& params) = 0;
  virtual std::unique_ptr<Recordset> QueryBound(const std::string& sql,
                                                const std::vector<Value>& params,
                                                RecordsetType type) = 0;

  // A read of one row by values that pick it (a read by key): `sql` (? markers) selects
  // `columns` in their order and one row at most. On PostgreSQL, under the bound of one
  // row (SetRowBytesLimit), the database server measures the row before it sends it, as
  // it measures a "Select"'s: a row past the bound comes without its long values and
  // raises ResultTooLarge. Elsewhere as QueryBound.
  // Where `sql` ends in " LIMIT 1" after its WHERE's conditions and each column names the
  // expression that selects it (`value`), a row short by the measure's first and cheapest
  // step is asked for with that step added to the conditions: where several rows have
  // the values, a short one is then answered before one that may be long.
  struct RowColumn {
    std::string name;
    ColumnKind kind;
    std::string value;  // the expression of `sql` that selects the column; empty: not known
  };
  virtual std::unique_ptr<Recordset> QueryBoundRow(const std::string& sql, const std::vector<Value>& params,
                                                   const std::vector<RowColumn>& columns, RecordsetType type) {
    (void)columns;
    return QueryBound(sql, params, type);
  }

  // A whole table on its first index (its primary key).
  virtual std::unique_ptr<Recordset> OpenTable(const std::string& table) = 0;

  virtual std::vector<TableDefInfo> TableDefs() = 0;

  virtual void Begin() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
  // A read transaction whose snapshot is taken now: every statement until Commit or
  // Rollback sees the database as it was committed at this moment (REPEATABLE READ on
  // PostgreSQL). A statement that fails in it leaves the transaction as it was before.
  virtual void BeginSnapshot() = 0;

  // Savepoints inside the transaction that Begin opened: the work done since
  // Savepoint(name) is undone alone by RollbackToSavepoint and kept by ReleaseSavepoint,
  // which also ends the savepoint. `name` is a plain identifier of the caller's own.
  virtual void Savepoint(const std::string& name) = 0;
  virtual void ReleaseSavepoint(const std::string& name) = 0;
  virtual void RollbackToSavepoint(const std::string& name) = 0;

  // Upserts one row: form.Text(1) with `params`, the row's values. Inside a transaction
  // that Begin opened, outside client SQL, the ODBC database may hold the row and write it
  // together with the rows that follow it in one statement: before any other call reaches
  // the database, at the latest in Commit. A later write that fails raises DbError from the
  // call that made it, and then deferred_failed() tells it until the transaction ends, and
  // Commit rolls back and raises DbError. Rollback drops the rows held. Returns the rows
  // changed when the row is written at once, -1 when it is held.
  virtual long UpsertLater(const UpsertForm& form, const std::vector<Value>& params) {
    return ExecuteBound(form.Text(1), params);
  }
  virtual bool deferred_failed() const { return false; }
  // Writes the rows that UpsertLater holds now, raising DbError as that write would. A
  // statement of a form that writes every row (UpsertForm::writes_every_row) whose count of
  // rows changed falls short of the rows it carries fails so too: a rule or trigger of the
  // table did away with a row.
  virtual void WriteHeld() {}

  // Whether the database is PostgreSQL (through ODBC).
  virtual bool postgres() const { return false; }
  // Where the data source names several hosts: the host and port of the database server
  // that answered the connection's connect; else empty.
  virtual std::string answering_host() const { return std::string(); }
  // Whether "INSERT ... ON CONFLICT (key) DO UPDATE" runs as written (PostgreSQL through
  // ODBC), an insert or update by key in one statement.
  virtual bool upserts() const { return false; }
  // Whether a transaction costs round trips of its own against a statement that commits by
  // itself: on ODBC the driver sends the transaction's begin and its commit each as a
  // statement of its own; on SQLite a statement outside a transaction commits as one
  // inside does.
  virtual bool transactions_cost_round_trips() const { return false; }

  // ODBC: whether the connection to the server is lost (the server ended the session or
  // cannot be reached: SQLSTATE class 08, a server shutting down, the driver's "connection
  // lost"), as the failure of a call has shown. Every call then raises DbError at once,
  // until Renew puts a new connection in place. Always false on SQLite.
  virtual bool lost() const { return false; }
  // ODBC: a connect of the database's own data source again, for its lost connection. The
  // function may run on any thread while the database serves on its own (a renewal's
  // thread): it uses nothing of the database but what the database was opened with and the
  // place where it leaves the new connection. It connects within `login_timeout_seconds`
  // (0: no limit but the server's stop), sets the session up as the open did, and leaves the
  // connection for Renew; DbError when the data source is not reached. A connection left
  // and not taken is let go when a later one is left. Empty on SQLite.
  using Reconnect = std::function<void(int login_timeout_seconds)>;
  virtual Reconnect Reconnector() const { return {}; }
  // Puts the connection that the reconnector left last in place of the lost one, on the
  // database's own thread: true once the connection is usable (also when it was not lost:
  // a connection left meanwhile is let go), false when it is lost and none was left.
  // Nothing of the old connection is kept: the statements kept prepared on it are prepared
  // again on the new one at their first use, and a transaction begun on it stays lost:
  // until its Commit or Rollback (which raise DbError) ends it, every call raises DbError.
  virtual bool Renew() { return !lost(); }

  // PostgreSQL 10 or later: each transaction's id is read before its COMMIT is sent (with
  // the write of the rows held for later, else by a query of its own just before), so that
  // a commit whose connection is lost after the COMMIT was sent raises CommitUnknown
  // instead of DbError and can be looked up. A loss before the COMMIT was sent, or in a
  // transaction that wrote nothing, raises DbError: nothing of it is stored. Elsewhere a
  // commit of a transaction that may have written, lost so, raises CommitUnknown too, and
  // its outcome is never known (LostCommitOutcome: Unknown, nothing pending).
  virtual bool tells_lost_commits() const { return false; }
  // Where it does: whether each such transaction also leaves a mark that only it can have
  // written, so that a lost commit whose id was handed out again after a crash is told
  // apart. Without one, a lost commit whose id reads as committed is not known; one whose
  // id reads as aborted, or was never handed out again, did not commit.
  virtual bool marks_commits() const { return false; }
  // After a commit that raised CommitUnknown, once the connection has been renewed: ends
  // the backend that the lost connection had, if it still runs that transaction (after a
  // silent cut it may sit in it, holding its locks), then asks the database whether the
  // transaction committed, until `deadline` while it is still in progress. Committed and
  // NotCommitted settle it; Unknown leaves it to be asked again (lost_commit_pending), but
  // for a transaction too old to be known any more. Raises DbError when the connection is
  // lost (again).
  virtual CommitOutcome LostCommitOutcome(std::chrono::steady_clock::time_point deadline) {
    (void)deadline;
    return CommitOutcome::Unknown;
  }
  // A commit that raised CommitUnknown has not been settled yet.
  virtual bool lost_commit_pending() const { return false; }
  // SQLite: frees what the connection's page caches (its own and its client statements')
  // hold of pages no statement uses, as sqlite3_db_release_memory does; the schema and the
  // statements stay. Nothing elsewhere. On the thread that uses the connection.
  virtual void ReleaseMemory() {}
  // Whether a transaction that Begin or BeginSnapshot opened has not ended yet (also one
  // lost with its connection, until its Commit or Rollback).
  virtual bool in_transaction() const = 0;

  // Client SQL, from BeginClientSql to EndClientSql (see ClientSql below). One rule: a
  // client statement acts on the database's data and schema, never on the connection it
  // runs on (which the server's later statements share) or on anything beyond the database.
  // What would is refused before it runs, DbError naming it:
  // - SQLite: ATTACH (also of a private database ""), DETACH, VACUUM INTO, the loading of
  //   extensions, every PRAGMA but those that only read the schema (table_info,
  //   table_xinfo, table_list, index_list, index_info, index_xinfo, foreign_key_list, also
  //   as table-valued functions; case_sensitive_like off is passed by), every
  //   temporary object, and on the server's own tables (SetColumnKinds) a trigger, a view,
  //   table or virtual table under one's name, a drop, an ALTER TABLE, a rename of another
  //   table to one's name and an index of more than its columns (the authorizer sees each
  //   statement as it is prepared). The scope's Execute and Query run on a connection of
  //   their own to the same file, restricted so from its opening on, which takes along a
  //   transaction that this connection began and has not written in (Statements; one that
  //   has written refuses the scope; a Query inside one that may have written runs here,
  //   restricted while the scope lasts, so that it reads those writes); and whatever
  //   statement meets a trigger or a view, what it runs touches no table of SetSecretTables;
  // - PostgreSQL: what sql::ClientSqlRefusal refuses in the text (settings, session state,
  //   code, roles, databases and privileges beyond the set's tables, server files, temporary
  //   and unlogged objects, the functions that reach beyond the statement, the XML functions
  //   and type); and before a scope of Statements ends, one query compares the
  //   session with what the server set (the settings it relies on, no
  //   temporary object, no cursor held), and the server's own tables (SetColumnKinds) with
  //   what they were as the scope began (no right of SELECT, INSERT, UPDATE or DELETE
  //   taken from the role, no row level security turned on, no trigger or rule made on one,
  //   none renamed or given another owner, no view put under one's name): a difference
  //   raises DbError naming it, so that the caller's rollback undoes it;
  // - on another ODBC data source the data source's role bounds what SQL reaches;
  // - a statement that controls transactions (sql::StatementRefusal), which are the
  //   server's own, is refused before it runs;
  // - ClientAccess::Query: Query takes one statement (sql::kOneStatementOnly), which writes
  //   nothing: a write is refused (ReadOnlyRefusal) where the engine can tell (SQLite,
  //   PostgreSQL); on the server's read-write connection the query also runs in a
  //   savepoint or transaction of its own, rolled back by EndClientSql, so that whatever
  //   it did is undone. BeginClientSql raises DbError when that cannot begin.
  // - a statement (Execute, Query) whose text is not GBK is refused, on both engines;
  // - on SQLite, every row that a statement run by Execute inserts or updates gets only
  //   values that its columns' kinds take (SetColumnKinds; a column of no known kind by its
  //   declared type; every text GBK), as PostgreSQL refuses the others: a value refused
  //   raises DbError with the column and why, and the statement's changes are undone.
  // - `limit`: a statement still running at its deadline, or once `limit.stop` says so, is
  //   stopped and raises DbError (kClientSqlTimeLimit, kClientSqlStopped): on SQLite a
  //   progress handler, live in the scope only, ends it, and a thread that watches the
  //   statement's calls interrupts one past the deadline (a preparation, one long step of
  //   its program); on PostgreSQL the scope's
  //   transaction carries a statement_timeout of the limit (SET LOCAL, sent with the scope's
  //   first text), and a thread that watches the scope cancels the statement in flight
  //   (another ODBC data source: the limit is not kept).
  //   Inside a transaction of the server's, a stopped query leaves it as it was (its
  //   savepoint is rolled back); a stopped Statements scope leaves its transaction to the
  //   caller's rollback.
  // Every refusal raises DbError with the reason. The server's own statements run outside
  // these scopes, not restricted.
  enum class ClientAccess { Statements, Query };
  virtual void BeginClientSql(ClientAccess access, const ClientSqlLimit& limit = ClientSqlLimit()) = 0;
  // Ends the scope: undoes the query's savepoint or transaction, then rolls back a
  // transaction that the client's SQL left open (RollbackStrayTransaction). Raises DbError
  // when the query's work cannot be undone (its transaction is then lost to the caller).
  virtual void EndClientSql() = 0;
  // After client SQL: a transaction open on the connection that the server did not open
  // itself (Begin, BeginSnapshot, a Savepoint outside a transaction) is rolled back. On
  // ODBC the driver's knowledge of the session decides (the PostgreSQL driver learns the
  // session's transaction state from the server after every statement). Raises nothing.
  virtual void RollbackStrayTransaction() = 0;
  // The kinds of the server's tables' columns, for the checks of client SQL above: on
  // SQLite the values of a client's writes; on PostgreSQL the names of the tables, on which
  // the session's check also compares the role's rights and row level security. Nothing on
  // another ODBC data source.
  virtual void SetColumnKinds(std::shared_ptr<const ColumnKinds> kinds) { (void)kinds; }
  // The tables of the server's secrets (the users' password hashes), which no client
  // statement reads, writes or changes: on SQLite the authorizer refuses every use of one
  // by a client statement (ANALYZE, which keeps counts of rows, is passed by); on
  // PostgreSQL a client's text that names one is refused, beside the privileges that keep
  // such a table from the set's role where they can (db/credentials.h). Nothing on another
  // ODBC data source.
  virtual void SetSecretTables(const std::vector<std::string>& tables) { (void)tables; }

 protected:
  Database() = default;
};

// Opens an SQLite file shared and read-write; `create` makes a missing file, readable and
// writable by the server's user only. Here and in every open of a file below the path is
// the file's name, whatever it holds ("file:", '?', '#', '%'): never read as a URI.
std::unique_ptr<Database> OpenSqlite(const std::string& path, bool create);

// Bounds the memory that SQLite takes in the whole process, every connection's together,
// to `bytes` (0: no bound; none until it is called). An allocation that would pass it fails,
// and the statement that asked for it fails with a DbError that says "out of memory", the
// bound and its setting, SQLite undoing what it did (on a write, the transaction it ran in);
// the other statements go on, each of them failing only should it ask for memory while the
// bound is reached. Any thread, at any time.
void SetSqliteMemoryLimit(int64_t bytes);
// Shares that bound out among `sets` account sets (the configured count; 1 until it is
// called): what SQLite allocates while a thread works for a set (SqliteMemoryOwner) is that
// set's, until it is freed on whatever thread, and a set may hold at most the bound over
// `sets`; a statement that would take its set past its share fails alone, as above, and
// no other set's does for it. What no set owns counts against the whole bound. A share made
// smaller than what a set holds takes nothing back: that set's allocations fail until it
// holds less than its share.
void SetSqliteMemoryShares(int sets);
// What account set `set` may hold of SQLite's memory (its share of the bound; 0: none's,
// the whole bound); 0 where there is no bound.
int64_t SqliteMemoryShare(int set);
// While one lives, what SQLite allocates on this thread is account set `set`'s (0: none's).
class SqliteMemoryOwner {
 public:
  explicit SqliteMemoryOwner(int set);
  ~SqliteMemoryOwner();
  SqliteMemoryOwner(const SqliteMemoryOwner&) = delete;
  SqliteMemoryOwner& operator=(const SqliteMemoryOwner&) = delete;

 private:
  int previous_;
};
// The bytes of SQLite's memory that account set `set` holds (0: what no set owns), as
// counted so far (each other thread's count may lag by its batch).
int64_t SqliteMemoryHeld(int set);

// A read-only connection to an SQLite file that another connection keeps in the
// write-ahead log: it reads what is committed, never waits for the writer, and refuses
// every write with ReadOnlyRefusal.
std::unique_ptr<Database> OpenSqliteReader(const std::string& path);

// Whether the database file that the SQLite connection `db` has open is the file of
// device `dev` and inode `ino`, and its path still names that file (a file opened by its
// name is told from one swapped in for it).
bool SqliteFileIs(Database& db, unsigned long long dev, unsigned long long ino);

// A column of an SQLite table as its schema declares it.
struct SqliteColumnInfo {
  std::string name;
  std::string declared_type;
  std::string collation = "BINARY";  // of a text comparison
  int key_position = 0;   // 1.. within the primary key; 0 outside it
  bool not_null = false;
};
// The columns of `table` (of an SQLite database) in their order; none when it has no such
// table. Raises DbError.
std::vector<SqliteColumnInfo> SqliteTableColumns(Database& db, const std::string& table);
// The affinity that SQLite gives a column of `declared_type`: "INTEGER", "TEXT", "BLOB",
// "REAL" or "NUMERIC", by SQLite's rules in their order.
std::string SqliteAffinity(const std::string& declared_type);

// Copies the whole SQLite database `source` into `target` (both open) with SQLite's online
// backup, in steps: `progress` hears the pages done of the pages in all after each step and
// may raise to stop the copy. The target changes only when the copy is complete; a copy
// that fails or is stopped leaves it as it was. Raises DbError.
void CopySqliteDatabase(Database& source, Database& target,
                        const std::function<void(long done, long total)>& progress);
// An online backup of the SQLite database `source` into `target` made in steps, for a
// source that its owner goes on using between them: each call is made where `source` may
// be used at that moment (its owner's thread, between its own uses), and `target` is used
// by nothing else until Finish. A source in the write-ahead log whose path still names
// the file it holds open is read through a reading connection of the copy's own on that
// file, whose one read transaction lasts from the copy's beginning to its end: the copy is
// of that moment, and no write of `source` or of another connection between two steps
// starts it again, nor waits for it. Otherwise the copy reads `source` itself: its changes
// made through `source` go into the copy as they are made, another connection's starts it
// again. The target changes only when the copy is complete. Raises DbError.
class SqliteStepCopy {
 public:
  SqliteStepCopy(Database& source, Database& target);
  ~SqliteStepCopy();  // ends the copy where it has not ended: the target as it was
  SqliteStepCopy(const SqliteStepCopy&) = delete;
  SqliteStepCopy& operator=(const SqliteStepCopy&) = delete;

  // Copies up to `pages` more pages; true once the copy is complete. A source that its own
  // write transaction or another connection's lock holds copies nothing this time (false,
  // busy() true). Raises DbError.
  bool Step(int pages);
  bool busy() const { return busy_; }
  long done() const { return done_; }
  long total() const { return total_; }
  // Ends a complete copy; raises DbError when the target did not take it.
  void Finish();

 private:
  std::unique_ptr<Database> reader_;  // the copy's own read transaction on the source's file
  void* backup_ = nullptr;
  Database* target_;
  bool busy_ = false;
  long done_ = 0, total_ = 0;
};
// For the server's own SQLite files: the write-ahead log (readers never wait for the
// writer; its side files "-wal" and "-shm" belong with the file) with every commit synced
// (synchronous FULL), so that a committed transaction survives a crash and a power loss.
// The journal mode stays in the file; the sync setting holds for this connection. Does
// nothing on ODBC.
void UseDurableLog(Database& db);
// For a tool's own SQLite file (a backup, a staged copy): texts, blobs and rows as long as
// SQLite itself holds, not only as long as an account set's connections take
// (SqliteSetRowBytes), so that the file takes any value a set's engine stored. Does
// nothing on ODBC.
void TakeAnyValue(Database& db);
// The most bytes of a text, blob or row that an account set's SQLite connections hold.
long long SqliteSetRowBytes();

// Connects through unixODBC, for example "ODBC;DSN=books;UID=u;PWD=p". On PostgreSQL
// the connection exchanges texts as GBK bytes (client encoding GB18030). A connect that
// takes longer than `login_timeout_seconds` fails, where the driver keeps that limit
// (0: the driver's own).
std::unique_ptr<Database> OpenOdbc(const std::string& connect, int login_timeout_seconds = 0);
// The same on PostgreSQL for a login of the client role (db/client_role.h): its commits
// leave their marks through the server's functions (ledger_server.client_commit_mark), as
// it may not write the table of marks. Another data source raises DbError.
std::unique_ptr<Database> OpenOdbcClient(const std::string& connect, int login_timeout_seconds = 0);
// Loads unixODBC's installer library and lets it find its configuration files once, on
// the calling thread: it notes where they are in buffers that every thread shares. So it
// is called before threads connect side by side.
void PrepareOdbc();
// The same as a read-only connection: every transaction of it is READ ONLY (a write is
// refused with ReadOnlyRefusal). PostgreSQL only: another data source raises DbError.
// `client`: the login is the client role's, whose statements could EXECUTE what the server
// prepared under a name: the server's statements there stay unnamed.
std::unique_ptr<Database> OpenOdbcReader(const std::string& connect, int login_timeout_seconds = 0,
                                         bool client = false);
// What to log of a PostgreSQL data source's keywords (the connect text's and its data
// source's) that the server does not take, each named once in the process; "" when there
// is none new, and for another data source.
std::string OdbcKeywordsNote(const std::string& connect);

// Creates the tables of a new account set: runs each CREATE statement as written (not
// rewritten) in one transaction, so a failure leaves the database as it was.
void CreateTables(Database& db, const std::vector<std::string>& create_statements);

// On PostgreSQL, makes the functions that the dialect step gives client SQL (jet_nz, jet_mid
// and the others of platform/db/postgres/postgres_functions.h) in the current schema, unless that
// schema holds them in their present version already. Runs in the caller's transaction,
// under a savepoint of its own: a refusal (a role that may not create functions) leaves
// the transaction as it was and is returned as its reason. "" when they are there; nothing
// to do on other engines.
std::string EnsureJetFunctions(Database& db);

// Client SQL on `db` for the scope's length (Database::BeginClientSql): End ends it
// early and raises what EndClientSql raises; the destructor ends it quietly.
class ClientSql {
 public:
  ClientSql(Database& db, Database::ClientAccess access, const ClientSqlLimit& limit = ClientSqlLimit()) : db_(db) {
    db_.BeginClientSql(access, limit);
  }
  ~ClientSql() {
    if (!open_) return;
    try {
      db_.EndClientSql();
    } catch (const DbError&) {
    }
  }
  ClientSql(const ClientSql&) = delete;
  ClientSql& operator=(const ClientSql&) = delete;
  void End() {
    open_ = false;
    db_.EndClientSql();
  }

 private:
  Database& db_;
  bool open_ = true;
};

// A transaction that rolls back unless committed.
class Transaction {
 public:
  explicit Transaction(Database& db) : db_(db) { db_.Begin(); }
  ~Transaction() {
    if (open_) {
      try {
        db_.Rollback();
      } catch (const DbError&) {
      }
    }
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void Commit() {
    open_ = false;
    db_.Commit();
  }

 private:
  Database& db_;
  bool open_ = true;
};

}  // namespace plat::db
