// The SQLite engine: the SQLite account sets and the local work database. This file owns:
// - the connection to an SQLite file (SqliteDatabase): its statements, cached and bound,
//   transactions and savepoints, client SQL (rewritten, guarded and watched, on a connection
//   of its own to the file) and the failures' SQL states;
// - its recordsets: the rows read at the open (RowsRecordset, a dynaset writing its edits
//   back), a whole table by its key (TableRecordset) and a statement read as it moves
//   (StreamRecordset);
// - the opening of a file, read-write or read-only (OpenSqlite, OpenSqliteReader), the
//   online copy of a database (CopySqliteDatabase) and the write-ahead log with every commit
//   synced (UseDurableLog).
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <list>
#include <unordered_map>
#include <unordered_set>

#include "platform/db/client_sql.h"
#include "platform/db/db.h"
#include "platform/db/sql_lexer.h"
#include "platform/db/sqlite/sqlite_builtins.h"
#include "platform/db/sqlite/sqlite_functions.h"
#include "platform/db/sqlite/sqlite_guard.h"
#include "platform/db/sqlite/sqlite_watcher.h"
#include "platform/db/sqlite/sqlite_write_checks.h"
#include "platform/memory_return.h"
#include "platform/text.h"

namespace plat::db {

namespace {

// The SQL standard's state that SQLite's result `code` is like (DbError::sqlstate).
std::string StateOf(int code, const char* message) {
  switch (code & 0xff) {
    case SQLITE_ERROR:
      return std::strncmp(message, "no such table", 13) == 0 ? "42P01" : "";
    case SQLITE_AUTH:
    case SQLITE_PERM: return "42501";
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return "55P03";
    case SQLITE_NOMEM: return "53200";
    case SQLITE_FULL: return "53100";
    case SQLITE_INTERRUPT: return "57014";
    case SQLITE_IOERR: return "58030";
    default: return "";
  }
}

constexpr int kBusyTimeoutMs = 10000;
constexpr size_t kStatementCacheLimit = 256;
// The savepoint of a client's query on the read-write connection, rolled back after it.
constexpr const char* kQuerySavepoint = "ledger_query";

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string QuoteName(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// The bare name of a table as written in a statement: a word, [name] or "name".
std::string BareName(const std::string& written) {
  std::vector<sql::Token> t = sql::Tokenize(written);
  if (t.size() == 1 && (t[0].kind == sql::Tok::Bracketed || t[0].kind == sql::Tok::DoubleQuoted)) {
    return sql::QuotedValue(t[0]);
  }
  return written;
}

// Whether a statement may run outside a transaction only (VACUUM, ATTACH, DETACH, some
// pragmas): none of them writes rows of a table.
bool OutsideTransactionsOnly(sqlite3_stmt* s) {
  const char* text = sqlite3_sql(s);
  if (text == nullptr) return false;
  const std::vector<sql::Token> t = sql::Tokenize(text);
  const size_t i = sql::NextSignificant(t, 0);
  if (i >= t.size()) return false;
  for (const char* word : {"VACUUM", "ATTACH", "DETACH", "PRAGMA"}) {
    if (sql::IsWord(t[i], word)) return true;
  }
  return false;
}

// Whether a statement is a VACUUM.
bool IsVacuum(sqlite3_stmt* s) {
  const char* text = sqlite3_sql(s);
  if (text == nullptr) return false;
  const std::vector<sql::Token> t = sql::Tokenize(text);
  const size_t i = sql::NextSignificant(t, 0);
  return i < t.size() && sql::IsWord(t[i], "VACUUM");
}

// A client statement's text must be GBK, as every text the database holds.
Value ColumnValue(sqlite3_stmt* s, int i) {
  switch (sqlite3_column_type(s, i)) {
    case SQLITE_INTEGER: {
      sqlite3_int64 v = sqlite3_column_int64(s, i);
      if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
        return Value::Double(static_cast<double>(v));
      }
      return Value::Long(static_cast<int32_t>(v));
    }
    case SQLITE_FLOAT: return Value::Double(sqlite3_column_double(s, i));
    case SQLITE_NULL: return Value();
    case SQLITE_BLOB: {
      const void* p = sqlite3_column_blob(s, i);
      int n = sqlite3_column_bytes(s, i);
      return Value::Text(p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : "");
    }
    default: {
      const unsigned char* p = sqlite3_column_text(s, i);
      int n = sqlite3_column_bytes(s, i);
      return Value::Text(p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n))
                           : std::string());
    }
  }
}

// Values and names of a table's edit buffer, for AddNew/Edit ... Update.
struct EditBuffer {
  enum class Mode { None, Adding, Editing } mode = Mode::None;
  std::vector<std::string> columns;
  std::vector<Value> values;

  void Start(Mode m) {
    mode = m;
    columns.clear();
    values.clear();
  }
  void Set(const std::string& column, const Value& v) {
    for (size_t i = 0; i < columns.size(); ++i) {
      if (columns[i] == column) {
        values[i] = v;
        return;
      }
    }
    columns.push_back(column);
    values.push_back(v);
  }
  // Sets the column of `table_columns` that `column` names, in the table's spelling.
  void SetNamed(const std::vector<std::string>& table_columns, const std::string& column, const Value& v);
};

void EditBuffer::SetNamed(const std::vector<std::string>& table_columns, const std::string& column,
                          const Value& v) {
  if (mode == Mode::None) throw DbError("Update without AddNew or Edit.");
  for (const std::string& c : table_columns) {
    if (SameName(c, column)) return Set(c, v);
  }
  throw DbError("no such column: " + column);
}

class SqliteDatabase;

// The connection that a connection's client statements run on (SqliteDatabase::
// BeginClientSql): the same file, read-only where `read_only`, its authorizer restricting
// every statement of it as a client's from its opening on.
std::unique_ptr<SqliteDatabase> OpenClientConnection(const std::string& path, bool read_only);

// Resets a cached statement when its use ends, also on a throw.
class StatementUse {
 public:
  explicit StatementUse(sqlite3_stmt* s) : s_(s) {}
  ~StatementUse() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;
  sqlite3_stmt* get() const { return s_; }

 private:
  sqlite3_stmt* s_;
};

// The rows of one step-through of a statement.
struct Rows {
  std::shared_ptr<const std::vector<std::string>> names;  // shared with the statement's cache
  std::vector<std::vector<Value>> rows;
};

class SqliteDatabase final : public Database, public CallStop {
 public:
  explicit SqliteDatabase(sqlite3* db) : db_(db) {}
  ~SqliteDatabase() override {
    watch_.Detach();
    for (auto& entry : kept_) sqlite3_finalize(entry.second);
    // The page cache goes with the connection (up to 2 MiB, in small blocks).
    int cache = 0;
    int most = 0;
    if (sqlite3_db_status(db_, SQLITE_DBSTATUS_CACHE_USED, &cache, &most, 0) != SQLITE_OK) cache = 0;
    sqlite3_close_v2(db_);
    plat::NoteReleased(static_cast<std::size_t>(cache));
  }

  Engine engine() const override { return Engine::Sqlite; }
  bool in_transaction() const override { return handed_ ? client_->in_transaction() : transaction_; }
  void ReleaseMemory() override {
    sqlite3_db_release_memory(db_);
    if (client_) client_->ReleaseMemory();
  }
  sqlite3* handle() const { return db_; }

  long Execute(const std::string& sql) override {
    if (client_scope_) return client_->Execute(sql);
    if (guard_.client()) sql::RefuseUnlessGbk(sql);
    return RunAll(sql::JetToSqlite(sql), guard_.client());
  }

  std::unique_ptr<Recordset> Query(const std::string& sql, RecordsetType type) override {
    if (client_scope_) return client_->Query(sql, type);
    if (guard_.client()) sql::RefuseUnlessGbk(sql);
    const std::string text = sql::JetToSqlite(sql);
    if (guard_.client()) RefuseIfTooLargeToReadOut(text);
    if (guard_.client() && access_ == ClientAccess::Query) return OpenClientQuery(text, type);
    return Open(text, {}, type);
  }

  long ExecuteBound(const std::string& sql, const std::vector<Value>& params) override {
    StatementUse use(Cached(sql));
    Bind(use.get(), params);
    int rc;
    while ((rc = Step(use.get())) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) Fail();
    return static_cast<long>(sqlite3_changes(db_));
  }

  std::unique_ptr<Recordset> QueryBound(const std::string& sql, const std::vector<Value>& params,
                                        RecordsetType type) override {
    return Open(sql, params, type);
  }

  std::unique_ptr<Recordset> OpenTable(const std::string& table) override;

  std::vector<TableDefInfo> TableDefs() override {
    Rows r = Fetch("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid", {});
    std::vector<TableDefInfo> out;
    for (auto& row : r.rows) {
      TableDefInfo info;
      info.name = row[0].AsText();
      info.system = info.name.compare(0, 7, "sqlite_") == 0;
      out.push_back(std::move(info));
    }
    return out;
  }

  void Begin() override {
    Quietly([&] { RunAll("BEGIN IMMEDIATE"); });
    transaction_ = true;
    changes_at_begin_ = sqlite3_total_changes64(db_);
  }
  // A deferred transaction takes its snapshot at its first read, made here.
  void BeginSnapshot() override {
    Quietly([&] { ExecuteBound("BEGIN", {}); });
    try {
      Fetch("SELECT 1 FROM sqlite_master LIMIT 1", {});
    } catch (const DbError&) {
      Quietly([&] { RunAll("ROLLBACK"); });
      throw;
    }
    transaction_ = true;
    changes_at_begin_ = sqlite3_total_changes64(db_);
  }
  void Commit() override {
    if (handed_) {
      // Still the client connection's should the commit fail: its rollback goes there.
      client_->Commit();
      handed_ = false;
      return;
    }
    Ended();
    RunAll("COMMIT");
  }
  void Rollback() override {
    if (handed_) {
      handed_ = false;
      client_->Rollback();
      return;
    }
    Ended();
    Quietly([&] { RunAll("ROLLBACK"); });
  }
  // Kept prepared: a batch of requests sets and releases one for every request.
  void Savepoint(const std::string& name) override {
    if (handed_) return client_->Savepoint(name);
    Quietly([&] { ExecuteBound("SAVEPOINT " + name, {}); });
    ++savepoints_;
  }
  void ReleaseSavepoint(const std::string& name) override {
    if (handed_) return client_->ReleaseSavepoint(name);
    Quietly([&] { ExecuteBound("RELEASE " + name, {}); });
    if (savepoints_ > 0) --savepoints_;
  }
  void RollbackToSavepoint(const std::string& name) override {
    if (handed_) return client_->RollbackToSavepoint(name);
    Quietly([&] { ExecuteBound("ROLLBACK TO " + name, {}); });
  }

  // Client SQL runs on a connection of its own (ClientConnection): the same file, whose
  // authorizer restricts every statement as a client's from its opening on, so that no
  // scope left open or forgotten lets a client's text run as the server's, and the server's
  // own connection, whose statements are not restricted, runs no client text. Execute and
  // Query go there from BeginClientSql to EndClientSql. A scope of Statements inside a
  // transaction that this connection began and has written nothing in yet (the server's
  // transaction of a client statement) takes that transaction along: it is rolled back
  // here and begun there, and its Commit or Rollback goes there too; inside one that has
  // written, a scope of Statements is refused, as the client connection could not write
  // beside it. A query there reads what is committed; inside a transaction of this
  // connection's that may have written (the server's pass, whose rows a query that follows
  // its saves reads), the query runs here instead, as before: restricted while the scope
  // lasts, in a savepoint rolled back after it. A database without a file of its own (a
  // temporary one) runs its client SQL on this connection so too.
  void BeginClientSql(ClientAccess access, const ClientSqlLimit& limit) override {
    const bool written = transaction_ && (savepoints_ > 0 || sqlite3_total_changes64(db_) != changes_at_begin_);
    if (!guard_.fixed_client() && !client_scope_ && !(access == ClientAccess::Query && written)) {
      if (SqliteDatabase* client = ClientConnection()) {
        if (access == ClientAccess::Statements && transaction_) {
          if (written) {
            throw DbError("client statements run in a transaction of their own, and this one has written already");
          }
          Rollback();
          client->Begin();
          handed_ = true;
        }
        client->BeginClientSql(access, limit);
        client_scope_ = true;
        return;
      }
    }
    guard_.ClearRefusal();
    watch_.BeginClient(limit);
    // A reader connection writes nothing and rolls its read transaction back itself.
    if (access == ClientAccess::Query && !read_only_) {
      Quietly([&] { ExecuteBound(std::string("SAVEPOINT ") + kQuerySavepoint, {}); });
    }
    query_savepoint_ = access == ClientAccess::Query && !read_only_;
    guard_.set_client(true);
    access_ = access;
  }
  void SetColumnKinds(std::shared_ptr<const ColumnKinds> kinds) override {
    kinds_ = kinds;
    if (client_) client_->SetColumnKinds(kinds);
    std::unordered_set<std::string> tables;
    if (kinds) {
      for (const auto& entry : *kinds) tables.insert(entry.first.substr(0, entry.first.find('.')));
    }
    guard_.SetServerTables(std::move(tables));
    checks_.SetKinds(std::move(kinds));
  }
  void SetSecretTables(const std::vector<std::string>& tables) override {
    secret_tables_ = tables;
    if (client_) client_->SetSecretTables(tables);
    std::unordered_set<std::string> upper;
    for (std::string name : tables) {
      for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      upper.insert(std::move(name));
    }
    guard_.SetSecretTables(std::move(upper));
  }

  void EndClientSql() override {
    if (client_scope_) {
      client_scope_ = false;
      client_->EndClientSql();
      return;
    }
    guard_.set_client(false);
    guard_.ClearRefusal();
    watch_.EndClient();
    std::string failure;
    if (query_savepoint_) {
      query_savepoint_ = false;
      try {
        Quietly([&] {
          ExecuteBound(std::string("ROLLBACK TO ") + kQuerySavepoint, {});
          ExecuteBound(std::string("RELEASE ") + kQuerySavepoint, {});
        });
      } catch (const DbError& e) {
        failure = e.what();
      }
    }
    RollbackStrayTransaction();
    if (!failure.empty()) throw DbError(failure);
  }

  void RollbackStrayTransaction() override {
    if (client_) client_->RollbackStrayTransaction();
    if (sqlite3_get_autocommit(db_) != 0 || transaction_ || savepoints_ > 0 || query_savepoint_) return;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }

  // The connection of a reader (OpenSqliteReader): its client queries need no savepoint.
  void MarkReadOnly() { read_only_ = true; }
  // The connection is one that client statements alone run on (OpenClientConnection).
  void FixClient() { guard_.FixClient(); }

  // Installed once when the connection opens: setting an authorizer later would expire
  // every kept statement.
  void InstallAuthorizer() { guard_.Install(db_); }
  // Installed once when the connection opens, so that a statement of any scope can stop.
  void InstallProgressHandler() { watch_.InstallProgressHandler(this); }

  [[noreturn]] void Fail() {
    if (sqlite3_errcode(db_) == SQLITE_READONLY) throw ReadOnlyRefusal(sqlite3_errmsg(db_));
    // A stop of StopNow's (the progress handler's, a function's inside its call, or the
    // authorizer's while the statement is prepared).
    if ((sqlite3_errcode(db_) == SQLITE_INTERRUPT || guard_.stopped_in_prepare()) && !watch_.stopped().empty()) {
      std::string why = watch_.TakeStopped();
      guard_.ClearStoppedInPrepare();
      guard_.ClearRefusal();
      throw StatementStopped(why);
    }
    guard_.ClearStoppedInPrepare();
    if (sqlite3_errcode(db_) == SQLITE_NOMEM && TakeHeapRefusal()) {
      guard_.ClearRefusal();
      throw DbError(HeapRefusal(), "53200");
    }
    // The authorizer's refusal is the failure of the statement it was asked about.
    if (!guard_.refusal().empty()) throw DbError(guard_.TakeRefusal());
    throw DbError(sqlite3_errmsg(db_), StateOf(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)));
  }

  // Prepares a statement (sqlite3_prepare_v3), its count of reads started anew
  // (WatchPreparation). SQLite's own text for a program past SQLITE_LIMIT_VDBE_OP is "out of
  // memory": the refusal names the program's size instead, unless the bound of SQLite's
  // memory refused an allocation. A client's statement that may not run is finalized and
  // refused (SQLITE_AUTH).
  int Prepare(const char* sql, int bytes, unsigned flags, sqlite3_stmt** s, const char** tail) {
    guard_.BeginPreparation();
    ForgetHeapRefusal();
    const int rc = watch_.Fly(guard_.client(), !quiet_,
                              [&] { return sqlite3_prepare_v3(db_, sql, bytes, flags, s, tail); });
    if (rc == SQLITE_NOMEM && watch_.stopped().empty()) {
      guard_.Refuse(TakeHeapRefusal() ? HeapRefusal() : SqliteGuard::ProgramTooLarge());
    }
    if (rc == SQLITE_OK && *s != nullptr && guard_.client() && !guard_.ClientMayRun(*s)) {
      sqlite3_finalize(*s);
      *s = nullptr;
      return SQLITE_AUTH;
    }
    return rc;
  }
  // Steps a statement: SQLite prepares it anew inside the step after a change of the schema,
  // whose reads count from here.
  int Step(sqlite3_stmt* s) {
    guard_.BeginPreparation();
    ForgetHeapRefusal();
    return watch_.Fly(guard_.client(), !quiet_, [&] { return sqlite3_step(s); });
  }

  // A prepared statement for `sql`, kept for the next use of the same text. Its count of
  // steps starts again: SQLite counts the progress handler's steps from the statement's
  // earlier runs on, so that a short statement would now and then meet the handler, at its
  // end too, and fail under a limit past its deadline after it did its work.
  // A client's statement (between BeginClientSql and EndClientSql) is kept apart from the
  // server's own of the same text: the authorizer, which restricts a client's statements
  // only, is asked as a statement is prepared, never when a kept one runs again.
  sqlite3_stmt* Cached(const std::string& sql) {
    const std::string client_key = guard_.client() ? kClientKey + sql : std::string();
    const std::string& key = guard_.client() ? client_key : sql;
    auto it = cache_.find(key);
    if (it != cache_.end()) {
      kept_.splice(kept_.begin(), kept_, it->second);
      sqlite3_stmt* s = it->second->second;
      sqlite3_stmt_status(s, SQLITE_STMTSTATUS_VM_STEP, 1);
      return s;
    }
    sqlite3_stmt* s = nullptr;
    if (Prepare(sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
      Fail();
    }
    if (!s) throw DbError("empty statement");
    // The one used longest ago goes: a text used once (a statement with its values written
    // in) never pushes out the statements that run again and again.
    if (cache_.size() >= kStatementCacheLimit) {
      sqlite3_stmt* oldest = kept_.back().second;
      names_.erase(oldest);
      cache_.erase(kept_.back().first);
      kept_.pop_back();
      sqlite3_finalize(oldest);
    }
    kept_.emplace_front(key, s);
    cache_.emplace(key, kept_.begin());
    return s;
  }
  static constexpr const char* kClientKey = "\x01client\x01";

  void Bind(sqlite3_stmt* s, const std::vector<Value>& params) {
    if (static_cast<int>(params.size()) != sqlite3_bind_parameter_count(s)) {
      throw DbError("wrong number of parameters: " + std::to_string(params.size()) +
                    " given, " + std::to_string(sqlite3_bind_parameter_count(s)) + " expected");
    }
    for (size_t i = 0; i < params.size(); ++i) {
      int n = static_cast<int>(i + 1), rc = SQLITE_OK;
      const Value& v = params[i];
      switch (v.kind()) {
        case Value::Kind::Null: rc = sqlite3_bind_null(s, n); break;
        case Value::Kind::Long: rc = sqlite3_bind_int(s, n, v.AsLong()); break;
        case Value::Kind::Double: rc = sqlite3_bind_double(s, n, v.AsDouble()); break;
        case Value::Kind::Bool: rc = sqlite3_bind_int(s, n, v.AsBool() ? 1 : 0); break;
        case Value::Kind::Text: {
          std::string text = v.AsText();
          rc = sqlite3_bind_text(s, n, text.data(), static_cast<int>(text.size()),
                                 SQLITE_TRANSIENT);
          break;
        }
      }
      if (rc != SQLITE_OK) Fail();
    }
  }

  // A join may return two columns of one name (RecordIn.WhCode and RecordIns.WhCode); as
  // the Jet engine does, such columns are named with their table, "Table.Column", so that
  // a record of either table finds its own.
  static void QualifyRepeatedNames(sqlite3_stmt* s, std::vector<std::string>& names) {
    const std::vector<std::string> plain = names;
    for (size_t i = 0; i < plain.size(); ++i) {
      auto same = [&](const std::string& other) { return SameName(other, plain[i]); };
      if (std::count_if(plain.begin(), plain.end(), same) < 2) continue;
      const char* table = sqlite3_column_table_name(s, static_cast<int>(i));
      const char* column = sqlite3_column_origin_name(s, static_cast<int>(i));
      if (table != nullptr && column != nullptr && SameName(column, plain[i])) {
        names[i] = std::string(table) + "." + plain[i];
      }
    }
  }

  // The result's column names of a statement, the repeated ones qualified.
  static std::vector<std::string> ResultNames(sqlite3_stmt* s) {
    std::vector<std::string> names;
    const int n = sqlite3_column_count(s);
    for (int i = 0; i < n; ++i) {
      const char* name = sqlite3_column_name(s, i);
      names.emplace_back(name ? name : "");
    }
    QualifyRepeatedNames(s, names);
    return names;
  }

  // The result's column names of a cached statement, found once and again whenever a
  // change of the schema has made SQLite prepare the statement anew.
  std::shared_ptr<const std::vector<std::string>> ColumnNames(sqlite3_stmt* s) {
    const int prepared = sqlite3_stmt_status(s, SQLITE_STMTSTATUS_REPREPARE, 0);
    NamedColumns& known = names_[s];
    if (known.names && known.prepared == prepared) return known.names;
    known.names = std::make_shared<const std::vector<std::string>>(ResultNames(s));
    known.prepared = prepared;
    return known.names;
  }

  // Runs `sql` with `params` to its end and keeps every row.
  Rows Fetch(const std::string& sql, const std::vector<Value>& params) {
    StatementUse use(Cached(sql));
    sqlite3_stmt* s = use.get();
    Bind(s, params);
    return StepAll(s, [this](sqlite3_stmt* stepped) { return ColumnNames(stepped); });
  }

  // Steps `s` to its end, keeping every row under the names that `names` gives. They are
  // asked after the first step: a kept statement whose tables changed since it last ran
  // (an ALTER TABLE, another file's pages copied in) is prepared anew by that step, and
  // only then tells the columns that its rows hold.
  template <class Names>
  Rows StepAll(sqlite3_stmt* s, const Names& names) {
    Rows out;
    int rc = Step(s);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) Fail();
    out.names = names(s);
    const int n = sqlite3_column_count(s);
    for (; rc == SQLITE_ROW; rc = Step(s)) {
      std::vector<Value> row;
      row.reserve(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) row.push_back(ColumnValue(s, i));
      out.rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) Fail();
    return out;
  }

  // Column names of `table` in table order; DbError when there is no such table.
  std::vector<std::string> TableColumns(const std::string& table, std::vector<std::string>* key) {
    Rows r = Fetch("SELECT name, pk FROM pragma_table_info(?) ORDER BY cid", {Value::Text(table)});
    if (r.rows.empty()) throw DbError("no such table: " + table);
    std::vector<std::string> names;
    std::vector<std::pair<int, std::string>> pk;
    for (auto& row : r.rows) {
      names.push_back(row[0].AsText());
      if (row[1].AsLong() > 0) pk.emplace_back(row[1].AsLong(), row[0].AsText());
    }
    if (key) {
      std::sort(pk.begin(), pk.end());
      key->clear();
      for (auto& p : pk) key->push_back(p.second);
    }
    return names;
  }

  // Writes an edit buffer to `table`: a new row (returns its rowid) or the row `rowid`.
  int64_t WriteRow(const std::string& table, const EditBuffer& edit, int64_t rowid) {
    std::string sql;
    std::vector<Value> params = edit.values;
    if (edit.mode == EditBuffer::Mode::Adding) {
      if (edit.columns.empty()) {
        sql = "INSERT INTO " + QuoteName(table) + " DEFAULT VALUES";
      } else {
        std::string cols, marks;
        for (size_t i = 0; i < edit.columns.size(); ++i) {
          cols += (i ? ", " : "") + QuoteName(edit.columns[i]);
          marks += i ? ", ?" : "?";
        }
        sql = "INSERT INTO " + QuoteName(table) + " (" + cols + ") VALUES (" + marks + ")";
      }
      ExecuteBound(sql, params);
      return sqlite3_last_insert_rowid(db_);
    }
    if (edit.columns.empty()) return rowid;
    sql = "UPDATE " + QuoteName(table) + " SET ";
    for (size_t i = 0; i < edit.columns.size(); ++i) {
      sql += (i ? ", " : "") + QuoteName(edit.columns[i]) + " = ?";
    }
    sql += " WHERE rowid = ?";
    params.push_back(Value::Double(static_cast<double>(rowid)));
    ExecuteBound(sql, params);
    return rowid;
  }

 private:
  // Runs every statement of `sql` in turn; a client's (`client`) statement that controls
  // transactions is refused before it runs, each read as SQLite cuts the text. Returns the
  // rows that its inserts, updates and deletes changed (sqlite3_changes of each).
  long RunAll(const std::string& sql, bool client = false) {
    const char* p = sql.data();
    const char* end = sql.data() + sql.size();
    long changed = 0;
    while (p < end) {
      if (client) {
        // The next statement begins at `p`, as SQLite cuts the text.
        const std::string_view rest(p, static_cast<size_t>(end - p));
        const std::string refusal = sql::StatementRefusal(rest, sql::Dialect::Sqlite);
        if (!refusal.empty()) throw DbError(refusal);
        RefuseIfTooLargeToReadOut(rest);
      }
      sqlite3_stmt* s = nullptr;
      const char* tail = nullptr;
      if (Prepare(p, static_cast<int>(end - p), 0, &s, &tail) != SQLITE_OK) Fail();
      if (!s) break;  // only white space or comments left
      const bool writes = !sqlite3_stmt_readonly(s);
      if (guard_.client() && writes && !OutsideTransactionsOnly(s)) {
        // Counted before the savepoint's release, whose own count is none.
        changed += RunChecked(s);
      } else {
        int rc;
        guard_.set_vacuum(IsVacuum(s));
        while ((rc = Step(s)) == SQLITE_ROW) {
        }
        guard_.set_vacuum(false);
        sqlite3_finalize(s);
        if (rc != SQLITE_DONE) Fail();
        if (writes) changed += static_cast<long>(sqlite3_changes(db_));
      }
      p = tail;
    }
    return changed;
  }

  // Statements that control transactions and savepoints, which the statement watcher never
  // interrupts (the progress handler stops none of them either: their programs are a few
  // steps): undoing a stopped statement's work, or ending a transaction, is never stopped.
  template <class Work>
  void Quietly(Work work) {
    const bool quiet = quiet_;
    quiet_ = true;
    try {
      work();
    } catch (...) {
      quiet_ = quiet;
      throw;
    }
    quiet_ = quiet;
  }

  // The server's own statements in the middle of a client's: as with the flag off.
  template <class Work>
  void OwnWork(Work work) {
    const bool client = guard_.client();
    guard_.set_client(false);
    guard_.set_own_work(true);
    try {
      work();
    } catch (...) {
      guard_.set_own_work(false);
      guard_.set_client(client);
      throw;
    }
    guard_.set_own_work(false);
    guard_.set_client(client);
  }

  // The connection that client statements run on, opened at the first scope; null for a
  // database without a file of its own.
  SqliteDatabase* ClientConnection() {
    if (client_ || no_client_connection_) return client_.get();
    const char* path = sqlite3_db_filename(db_, "main");
    if (path == nullptr || *path == '\0') {
      no_client_connection_ = true;
      return nullptr;
    }
    std::unique_ptr<SqliteDatabase> client = OpenClientConnection(path, read_only_);
    if (kinds_) client->SetColumnKinds(kinds_);
    client->SetSecretTables(secret_tables_);
    client_ = std::move(client);
    return client_.get();
  }

  // Runs and finalizes a client statement that writes, in a savepoint of its own, each row
  // it writes checked (SqliteWriteChecks): a value refused undoes the statement and raises
  // DbError with the reason, as PostgreSQL refuses a value its column cannot hold. Returns
  // the rows it changed.
  long RunChecked(sqlite3_stmt* s) {
    // Outside a transaction the savepoint is the statement's own transaction.
    const bool in_transaction = sqlite3_get_autocommit(db_) == 0;
    try {
      OwnWork([&] {
        const int version = Fetch("PRAGMA schema_version", {}).rows.at(0).at(0).AsLong();
        if (checks_.Stale(version)) {
          Rows r = Fetch(
              "SELECT m.name, p.name, p.type FROM sqlite_master AS m, pragma_table_info(m.name) AS p "
              "WHERE m.type = 'table' ORDER BY m.rowid, p.cid",
              {});
          std::vector<SqliteWriteChecks::Column> columns;
          columns.reserve(r.rows.size());
          for (const auto& row : r.rows) columns.push_back({row[0].AsText(), row[1].AsText(), row[2].AsText()});
          checks_.Load(version, columns);
        }
        Quietly([&] { ExecuteBound(kCheckedSavepoint, {}); });
      });
    } catch (...) {
      sqlite3_finalize(s);
      throw;
    }
    checks_.Watch(db_);
    int rc;
    while ((rc = Step(s)) == SQLITE_ROW) {
    }
    checks_.Unwatch(db_);
    const long changed = static_cast<long>(sqlite3_changes(db_));
    std::exception_ptr failure;
    if (!checks_.refusal().empty()) {
      failure = std::make_exception_ptr(DbError(checks_.refusal()));
    } else if (rc != SQLITE_DONE) {
      try {
        Fail();
      } catch (...) {
        failure = std::current_exception();
      }
    }
    sqlite3_finalize(s);
    if (!failure) {
      // A view or trigger that the statement made (or changed) is no larger than a statement
      // may be.
      try {
        OwnWork([&] {
          const int before = read_out_.too_large();
          if (LoadReadOutSizes() && read_out_.too_large() > before) throw DbError(ReadOutSizes::Refusal());
        });
      } catch (...) {
        failure = std::current_exception();
      }
    }
    if (!failure) {
      try {
        OwnWork([&] { Quietly([&] { ExecuteBound(kCheckedRelease, {}); }); });
        return changed;
      } catch (...) {
        failure = std::current_exception();  // the commit of a savepoint outside a transaction
      }
    }
    // Undone, unless the statement's own failure ended the transaction (and the savepoint).
    try {
      OwnWork([&] {
        Quietly([&] {
          if (in_transaction) {
            ExecuteBound(kCheckedRollback, {});
            ExecuteBound(kCheckedRelease, {});
          } else if (sqlite3_get_autocommit(db_) == 0) {
            ExecuteBound("ROLLBACK", {});
          }
        });
      });
    } catch (const DbError&) {
    }
    std::rethrow_exception(failure);
  }
  static constexpr const char* kCheckedSavepoint = "SAVEPOINT ledger_client_write";
  static constexpr const char* kCheckedRelease = "RELEASE ledger_client_write";
  static constexpr const char* kCheckedRollback = "ROLLBACK TO ledger_client_write";

  std::unique_ptr<Recordset> Open(const std::string& sql, const std::vector<Value>& params,
                                  RecordsetType type);
  // A client's query: one statement, which controls no transaction and writes nothing,
  // prepared for this use alone (client texts do not crowd the server's kept statements).
  std::unique_ptr<Recordset> OpenClientQuery(const std::string& sql, RecordsetType type);
  // Whether SQLite finds a statement in [p, end): only blanks, comments and ";" may follow
  // a query.
  bool StatementFollows(const char* p, const char* end);

  void Ended() {
    transaction_ = false;
    savepoints_ = 0;
  }

  // Reads the sizes of the schema's views and triggers again when the schema has changed;
  // true when it did.
  bool LoadReadOutSizes() {
    const int version = Fetch("PRAGMA schema_version", {}).rows.at(0).at(0).AsLong();
    if (!read_out_.Stale(version)) return false;
    std::vector<std::pair<std::string, std::string>> views;
    std::vector<std::string> triggers;
    for (const auto& row :
         Fetch("SELECT type, name, sql FROM sqlite_master WHERE type IN ('view', 'trigger') AND sql IS NOT NULL", {})
             .rows) {
      if (row[0].AsText() == "view") {
        views.emplace_back(row[1].AsText(), row[2].AsText());
      } else {
        triggers.push_back(row[2].AsText());
      }
    }
    read_out_.Load(version, views, triggers);
    return true;
  }
  // A client's statement whose views and common table expressions, read out, would make it
  // larger than ReadOutSizes::kMost.
  void RefuseIfTooLargeToReadOut(std::string_view sql) {
    OwnWork([&] { LoadReadOutSizes(); });
    if (read_out_.TooLarge(sql)) throw DbError(ReadOutSizes::Refusal());
  }

  // Whether the statement that runs is to stop now (SqliteWatch::StopNow). Asked by the
  // progress handler between steps, by the authorizer while a statement is prepared and by
  // the server's functions inside a long call.
  bool StopNow() override { return watch_.StopNow(guard_.client()); }
  // A JSON function's stand-in refused its call: the statement's failure names it.
  void Refused(const char* reason) override {
    guard_.Refuse(reason);
  }
  sqlite3* db_;
  SqliteGuard guard_{*this};
  SqliteWatch watch_{db_};
  bool quiet_ = false;  // inside Quietly
  ReadOutSizes read_out_;
  ClientAccess access_ = ClientAccess::Statements;
  bool query_savepoint_ = false;  // the client's query runs in kQuerySavepoint
  bool read_only_ = false;
  // What the server opened itself: a transaction (Begin, BeginSnapshot), savepoints.
  bool transaction_ = false;
  int savepoints_ = 0;
  SqliteWriteChecks checks_;
  // The client connection (ClientConnection), what it is told of the tables, and whether a
  // scope runs there now, or a transaction taken along to it.
  std::unique_ptr<SqliteDatabase> client_;
  bool no_client_connection_ = false;
  bool client_scope_ = false;
  bool handed_ = false;
  std::shared_ptr<const ColumnKinds> kinds_;
  std::vector<std::string> secret_tables_;
  sqlite3_int64 changes_at_begin_ = 0;  // sqlite3_total_changes64 as the transaction began
  // The kept statements, the one used last first, and where each text's stands.
  std::list<std::pair<std::string, sqlite3_stmt*>> kept_;
  std::unordered_map<std::string, std::list<std::pair<std::string, sqlite3_stmt*>>::iterator> cache_;
  struct NamedColumns {
    std::shared_ptr<const std::vector<std::string>> names;
    int prepared = 0;  // SQLITE_STMTSTATUS_REPREPARE when they were found
  };
  std::unordered_map<sqlite3_stmt*, NamedColumns> names_;
};

[[noreturn]] void NoCurrentRecord() { throw DbError("No current record."); }

// Snapshot, forward-only and dynaset recordsets: the rows are read when it opens. A
// dynaset over one table also holds the rowid of each row and writes edits back.
class RowsRecordset final : public Recordset {
 public:
  RowsRecordset(SqliteDatabase& db, Rows rows, RecordsetType type, std::string table,
                std::string refresh_sql)
      : db_(db), r_(std::move(rows)), type_(type), table_(std::move(table)),
        refresh_sql_(std::move(refresh_sql)) {
    hidden_ = table_.empty() ? 0 : 1;
    if (!table_.empty()) columns_ = db_.TableColumns(table_, nullptr);
  }

  int FieldCount() const override { return static_cast<int>(r_.names->size()) - hidden_; }
  std::string FieldName(int index) const override {
    if (index < 0 || index >= FieldCount()) throw DbError("Item not found in this collection.");
    return (*r_.names)[static_cast<size_t>(index + hidden_)];
  }
  Value GetValue(int index) override {
    if (IsEOF() || IsBOF()) NoCurrentRecord();
    if (index < 0 || index >= FieldCount()) throw DbError("Item not found in this collection.");
    return r_.rows[static_cast<size_t>(pos_)][static_cast<size_t>(index + hidden_)];
  }

  bool IsEOF() const override { return r_.rows.empty() || pos_ >= Count(); }
  bool IsBOF() const override { return r_.rows.empty() || pos_ < 0; }
  void MoveNext() override {
    if (IsEOF()) NoCurrentRecord();
    ++pos_;
  }
  void MovePrev() override {
    Scrollable();
    if (IsBOF()) NoCurrentRecord();
    --pos_;
  }
  void MoveFirst() override {
    Scrollable();
    pos_ = 0;
  }
  void MoveLast() override {
    Scrollable();
    pos_ = r_.rows.empty() ? 0 : Count() - 1;
  }
  long RecordCount() override { return Count(); }

  void AddNew() override {
    Updatable();
    edit_.Start(EditBuffer::Mode::Adding);
  }
  void Edit() override {
    Updatable();
    if (IsEOF() || IsBOF()) NoCurrentRecord();
    edit_.Start(EditBuffer::Mode::Editing);
  }
  void SetValue(const std::string& column, const Value& value) override {
    edit_.SetNamed(columns_, column, value);
  }
  void Update() override {
    if (edit_.mode == EditBuffer::Mode::None) throw DbError("Update without AddNew or Edit.");
    bool adding = edit_.mode == EditBuffer::Mode::Adding;
    int64_t rowid =
        adding ? 0 : static_cast<int64_t>(r_.rows[static_cast<size_t>(pos_)][0].AsDouble());
    rowid = db_.WriteRow(table_, edit_, rowid);
    edit_.Start(EditBuffer::Mode::None);
    Rows fresh = db_.Fetch(refresh_sql_, {Value::Double(static_cast<double>(rowid))});
    if (fresh.rows.empty()) return;
    if (adding) {
      r_.rows.push_back(std::move(fresh.rows[0]));
    } else {
      r_.rows[static_cast<size_t>(pos_)] = std::move(fresh.rows[0]);
    }
  }
  void CancelUpdate() override { edit_.Start(EditBuffer::Mode::None); }

  bool Seek(const std::vector<Value>&) override {
    throw DbError("Operation is not supported for this type of object.");
  }

 private:
  long Count() const { return static_cast<long>(r_.rows.size()); }
  void Scrollable() const {
    if (type_ == RecordsetType::ForwardOnly) {
      throw DbError("Operation is not supported for this type of object.");
    }
  }
  void Updatable() const {
    if (table_.empty()) throw DbError("Cannot update. Database or object is read-only.");
  }

  SqliteDatabase& db_;
  Rows r_;
  RecordsetType type_;
  std::string table_;        // bare table name of an updatable dynaset, else empty
  std::string refresh_sql_;  // reads one row of the dynaset back by rowid
  std::vector<std::string> columns_;
  int hidden_ = 0;           // 1 when column 0 holds the rowid
  long pos_ = 0;
  EditBuffer edit_;
};

// A whole table in the order of its primary key (its first index). Every move and Seek
// reads the table afresh, so statements run meanwhile are seen at once.
class TableRecordset final : public Recordset {
 public:
  TableRecordset(SqliteDatabase& db, std::string table) : db_(db), table_(std::move(table)) {
    columns_ = db_.TableColumns(table_, &key_);
    std::string quoted = QuoteName(table_);
    std::string key_list, key_tuple, marks;
    if (key_.empty()) key_.push_back("rowid");
    for (size_t i = 0; i < key_.size(); ++i) {
      key_list += (i ? ", " : "") + QuoteName(key_[i]);
      marks += i ? ", ?" : "?";
    }
    select_ = "SELECT rowid, * FROM " + quoted;
    order_asc_ = " ORDER BY " + key_list + " LIMIT 1";
    order_desc_ = " ORDER BY ";
    for (size_t i = 0; i < key_.size(); ++i) {
      order_desc_ += (i ? ", " : "") + QuoteName(key_[i]) + " DESC";
    }
    order_desc_ += " LIMIT 1";
    after_ = " WHERE (" + key_list + ") > (" + marks + ")";
    before_ = " WHERE (" + key_list + ") < (" + marks + ")";
    count_ = "SELECT count(*) FROM " + quoted;
    by_rowid_ = select_ + " WHERE rowid = ?";
    for (const std::string& k : key_) {
      for (size_t c = 0; c < columns_.size(); ++c) {
        if (k == columns_[c]) key_index_.push_back(static_cast<int>(c) + 1);
      }
    }
    if (key_index_.size() != key_.size()) key_index_.assign(1, 0);  // the rowid itself
    MoveFirst();
  }

  int FieldCount() const override { return static_cast<int>(columns_.size()); }
  std::string FieldName(int index) const override {
    if (index < 0 || index >= FieldCount()) throw DbError("Item not found in this collection.");
    return columns_[static_cast<size_t>(index)];
  }
  Value GetValue(int index) override {
    if (!has_row_) NoCurrentRecord();
    if (index < 0 || index >= FieldCount()) throw DbError("Item not found in this collection.");
    return row_[static_cast<size_t>(index) + 1];
  }

  bool IsEOF() const override { return eof_; }
  bool IsBOF() const override { return bof_; }
  void MoveFirst() override { Load(select_ + order_asc_); }
  void MoveLast() override { Load(select_ + order_desc_); }
  void MoveNext() override {
    if (eof_) NoCurrentRecord();
    if (!has_row_) return MoveFirst();
    std::vector<Value> key = CurrentKey();
    if (!Fill(select_ + after_ + order_asc_, key)) {
      eof_ = true;
      bof_ = false;
    }
  }
  void MovePrev() override {
    if (bof_) NoCurrentRecord();
    if (!has_row_) return MoveLast();
    std::vector<Value> key = CurrentKey();
    if (!Fill(select_ + before_ + order_desc_, key)) {
      bof_ = true;
      eof_ = false;
    }
  }
  long RecordCount() override { return db_.Fetch(count_, {}).rows[0][0].AsLong(); }

  void AddNew() override { edit_.Start(EditBuffer::Mode::Adding); }
  void Edit() override {
    if (!has_row_) NoCurrentRecord();
    edit_.Start(EditBuffer::Mode::Editing);
  }
  void SetValue(const std::string& column, const Value& value) override {
    edit_.SetNamed(columns_, column, value);
  }
  void Update() override {
    if (edit_.mode == EditBuffer::Mode::None) throw DbError("Update without AddNew or Edit.");
    bool editing = edit_.mode == EditBuffer::Mode::Editing;
    int64_t rowid = db_.WriteRow(table_, edit_, editing ? RowId() : 0);
    edit_.Start(EditBuffer::Mode::None);
    if (editing) Fill(by_rowid_, {Value::Double(static_cast<double>(rowid))});
  }
  void CancelUpdate() override { edit_.Start(EditBuffer::Mode::None); }

  bool Seek(const std::vector<Value>& key) override {
    if (key.empty() || key.size() > key_.size() || key.size() > 6) {
      throw DbError("Seek needs 1 to " + std::to_string(std::min<size_t>(key_.size(), 6)) +
                    " key values");
    }
    auto found = seek_sql_.find(key.size());
    if (found == seek_sql_.end()) {
      std::string where;
      for (size_t i = 0; i < key.size(); ++i) {
        where += (i ? " AND " : " WHERE ") + QuoteName(key_[i]) + " = ?";
      }
      found = seek_sql_.emplace(key.size(), select_ + where + order_asc_).first;
    }
    if (Fill(found->second, key)) return true;
    eof_ = true;  // no current record after a failed Seek
    return false;
  }

 private:
  int64_t RowId() const { return static_cast<int64_t>(row_[0].AsDouble()); }
  std::vector<Value> CurrentKey() const {
    std::vector<Value> key;
    for (int i : key_index_) key.push_back(row_[static_cast<size_t>(i)]);
    return key;
  }
  // Makes the first row of `sql` current; false (and no current row) when there is none.
  bool Fill(const std::string& sql, const std::vector<Value>& params) {
    Rows r = db_.Fetch(sql, params);
    has_row_ = !r.rows.empty();
    if (!has_row_) return false;
    row_ = std::move(r.rows[0]);
    eof_ = bof_ = false;
    return true;
  }
  void Load(const std::string& sql) {
    if (!Fill(sql, {})) eof_ = bof_ = true;
  }

  SqliteDatabase& db_;
  std::string table_;
  std::vector<std::string> columns_;
  std::vector<std::string> key_;
  std::vector<int> key_index_;  // positions of the key columns in a row (0 = rowid)
  std::string select_, order_asc_, order_desc_, after_, before_, count_, by_rowid_;
  std::unordered_map<size_t, std::string> seek_sql_;
  std::vector<Value> row_;  // rowid, then the columns
  bool has_row_ = false, eof_ = true, bof_ = true;
  EditBuffer edit_;
};

// The rows of a statement read one at a time as the recordset moves: nothing is copied
// but the values asked for. The statement is its own, finalized with the recordset.
class StreamRecordset final : public Recordset {
 public:
  StreamRecordset(SqliteDatabase& db, sqlite3_stmt* s) : db_(db), s_(s), names_(SqliteDatabase::ResultNames(s)) {
    Step();
  }
  ~StreamRecordset() override { sqlite3_finalize(s_); }

  int FieldCount() const override { return static_cast<int>(names_.size()); }
  std::string FieldName(int index) const override {
    if (index < 0 || index >= FieldCount()) throw DbError("Item not found in this collection.");
    return names_[static_cast<size_t>(index)];
  }
  Value GetValue(int index) override {
    Current(index);
    return ColumnValue(s_, index);
  }
  void AppendText(int index, std::string& out) override {
    Current(index);
    const int type = sqlite3_column_type(s_, index);
    if (type == SQLITE_TEXT) {
      const unsigned char* p = sqlite3_column_text(s_, index);
      if (p != nullptr) out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(s_, index)));
      return;
    }
    if (type == SQLITE_BLOB) {
      const void* p = sqlite3_column_blob(s_, index);
      if (p != nullptr) out.append(static_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(s_, index)));
      return;
    }
    ColumnValue(s_, index).AppendText(out);
  }
  size_t TextBound(int index) override {
    Current(index);
    switch (sqlite3_column_type(s_, index)) {
      case SQLITE_TEXT:
      case SQLITE_BLOB: return static_cast<size_t>(sqlite3_column_bytes(s_, index));
      case SQLITE_NULL: return 0;
      default: return ColumnValue(s_, index).TextBound();
    }
  }
  bool IsBytes(int index) override {
    Current(index);
    return sqlite3_column_type(s_, index) == SQLITE_BLOB;
  }
  int64_t RowBytes() override {
    if (eof_) return 0;
    int64_t bytes = 0;
    const int n = FieldCount();
    for (int i = 0; i < n; ++i) {
      // Asked of a text or blob alone: a number's length would turn it into text.
      const int type = sqlite3_column_type(s_, i);
      if (type == SQLITE_TEXT || type == SQLITE_BLOB) bytes += sqlite3_column_bytes(s_, i);
    }
    return bytes;
  }
  bool IsEOF() const override { return eof_; }
  bool IsBOF() const override { return eof_ && seen_ == 0; }
  void MoveNext() override {
    if (eof_) NoCurrentRecord();
    Step();
  }
  void MovePrev() override { ForwardOnly(); }
  void MoveFirst() override { ForwardOnly(); }
  void MoveLast() override { ForwardOnly(); }
  // The rows reached so far.
  long RecordCount() override { return seen_; }
  void AddNew() override { ReadOnly(); }
  void Edit() override { ReadOnly(); }
  void SetValue(const std::string&, const Value&) override { ReadOnly(); }
  void Update() override { ReadOnly(); }
  void CancelUpdate() override {}
  bool Seek(const std::vector<Value>&) override { ForwardOnly(); }

 private:
  // On a row, and a column of the result.
  void Current(int index) const {
    if (eof_) NoCurrentRecord();
    if (index < 0 || index >= FieldCount()) throw DbError("Item not found in this collection.");
  }
  [[noreturn]] static void ForwardOnly() { throw DbError("Operation is not supported for this type of object."); }
  [[noreturn]] static void ReadOnly() { throw DbError("Cannot update. Database or object is read-only."); }
  void Step() {
    const int rc = db_.Step(s_);
    if (rc == SQLITE_ROW) {
      ++seen_;
      return;
    }
    eof_ = true;
    if (rc != SQLITE_DONE) db_.Fail();
  }

  SqliteDatabase& db_;
  sqlite3_stmt* s_;
  std::vector<std::string> names_;
  bool eof_ = false;
  long seen_ = 0;
};

std::unique_ptr<Recordset> SqliteDatabase::Open(const std::string& sql,
                                                const std::vector<Value>& params,
                                                RecordsetType type) {
  if (type == RecordsetType::Stream) {
    sqlite3_stmt* s = nullptr;
    if (Prepare(sql.data(), static_cast<int>(sql.size()), 0, &s, nullptr) != SQLITE_OK) Fail();
    if (!s) throw DbError("empty statement");
    try {
      Bind(s, params);
      return std::make_unique<StreamRecordset>(*this, s);
    } catch (...) {
      sqlite3_finalize(s);
      throw;
    }
  }
  sql::SingleTableQuery q;
  if (type == RecordsetType::Dynaset && sql::ParseSingleTableQuery(sql, q)) {
    std::string table = BareName(q.table);
    std::string select = "SELECT rowid, " + q.select_list + " FROM " + q.table;
    Rows rows = Fetch(select + q.rest, params);
    return std::make_unique<RowsRecordset>(*this, std::move(rows), type, table,
                                           select + " WHERE rowid = ?");
  }
  return std::make_unique<RowsRecordset>(*this, Fetch(sql, params), type, std::string(),
                                         std::string());
}

bool SqliteDatabase::StatementFollows(const char* p, const char* end) {
  while (p < end) {
    sqlite3_stmt* s = nullptr;
    const char* tail = nullptr;
    const int rc = Prepare(p, static_cast<int>(end - p), 0, &s, &tail);
    guard_.ClearRefusal();
    guard_.ClearStoppedInPrepare();
    sqlite3_finalize(s);
    // Text that SQLite cannot read is something all the same.
    if (rc != SQLITE_OK || s != nullptr) return true;
    if (tail == nullptr || tail <= p) return false;
    p = tail;
  }
  return false;
}

std::unique_ptr<Recordset> SqliteDatabase::OpenClientQuery(const std::string& sql, RecordsetType type) {
  if (const std::string refusal = sql::StatementRefusal(sql, sql::Dialect::Sqlite); !refusal.empty()) {
    throw DbError(refusal);
  }
  const char* end = sql.data() + sql.size();
  sqlite3_stmt* s = nullptr;
  const char* tail = nullptr;
  if (Prepare(sql.data(), static_cast<int>(sql.size()), 0, &s, &tail) != SQLITE_OK) Fail();
  if (!s) throw DbError("empty statement");
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owned(s, &sqlite3_finalize);
  if (StatementFollows(tail, end)) throw DbError(sql::kOneStatementOnly);
  if (sqlite3_stmt_readonly(s) == 0) throw ReadOnlyRefusal("a query writes nothing: this statement would write");
  if (type == RecordsetType::Stream) {
    auto stream = std::make_unique<StreamRecordset>(*this, s);
    owned.release();  // the recordset's own now
    return stream;
  }
  Rows rows = StepAll(s, [](sqlite3_stmt* stepped) {
    return std::make_shared<const std::vector<std::string>>(ResultNames(stepped));
  });
  return std::make_unique<RowsRecordset>(*this, std::move(rows), type, std::string(), std::string());
}

std::unique_ptr<Recordset> SqliteDatabase::OpenTable(const std::string& table) {
  return std::make_unique<TableRecordset>(*this, table);
}

}  // namespace

namespace {

// The URI of a file's path: every byte but the unreserved ones percent-encoded, so that
// no '?', '#', '%' or ':' of the name is read as part of the URI; an absolute path after an
// empty authority, so that one that starts with "//" is not read as a host. The library is
// built to read any name that starts with "file:" as a URI, so every path goes through
// here: a name is always the file it names. The empty path (a temporary database) stays.
std::string FileUri(const std::string& path) {
  if (path.empty()) return path;
  static const char* hex = "0123456789ABCDEF";
  std::string uri = path.front() == '/' ? "file://" : "file:";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 15];
    }
  }
  return uri;
}

// Opens the file `path` (never read as a URI); a failure names it.
std::unique_ptr<SqliteDatabase> OpenWith(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(FileUri(path).c_str(), &db, flags | SQLITE_OPEN_URI, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    throw DbError(message + ": " + path);
  }
  sqlite3_extended_result_codes(db, 0);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // Every connection may run client SQL.
  GuardConnection(db);
  auto database = std::make_unique<SqliteDatabase>(db);
  RegisterJetFunctions(db, database.get());
  database->InstallAuthorizer();
  database->InstallProgressHandler();
  // Reading the schema fails at once on a file that is not a database.
  database->TableDefs();
  return database;
}

}  // namespace

namespace {

std::unique_ptr<SqliteDatabase> OpenClientConnection(const std::string& path, bool read_only) {
  std::unique_ptr<SqliteDatabase> db =
      OpenWith(path, (read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX);
  if (read_only) {
    db->ExecuteBound("PRAGMA query_only = 1", {});
    db->MarkReadOnly();
  } else {
    // Its commits as durable as the server's own (UseDurableLog).
    db->ExecuteBound("PRAGMA synchronous=FULL", {});
  }
  db->FixClient();
  return db;
}

}  // namespace

bool SqliteFileIs(Database& database, unsigned long long dev, unsigned long long ino) {
  auto* db = dynamic_cast<SqliteDatabase*>(&database);
  if (db == nullptr) return false;
  const char* path = sqlite3_db_filename(db->handle(), "main");
  struct stat st {};
  if (path == nullptr || *path == '\0' || ::stat(path, &st) != 0) return false;
  if (static_cast<unsigned long long>(st.st_dev) != dev || static_cast<unsigned long long>(st.st_ino) != ino) return false;
  // SQLite compares the file it holds open with what its path names now.
  int moved = 1;
  if (sqlite3_file_control(db->handle(), "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK) return false;
  return moved == 0;
}

std::vector<SqliteColumnInfo> SqliteTableColumns(Database& database, const std::string& table) {
  auto* db = dynamic_cast<SqliteDatabase*>(&database);
  if (db == nullptr) throw DbError("the columns of an SQLite table are read on SQLite");
  std::vector<SqliteColumnInfo> columns;
  {
    std::string quoted = "\"";
    for (char c : table) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    quoted += '"';
    auto rs = database.QueryBound("PRAGMA table_info(" + quoted + ")", {}, RecordsetType::ForwardOnly);
    for (; !rs->IsEOF(); rs->MoveNext()) {
      SqliteColumnInfo c;
      c.name = rs->GetValue(1).AsText();
      c.declared_type = rs->GetValue(2).AsText();
      c.not_null = rs->GetValue(3).AsLong() != 0;
      c.key_position = static_cast<int>(rs->GetValue(5).AsLong());
      columns.push_back(c);
    }
  }
  for (SqliteColumnInfo& c : columns) {
    const char* collation = nullptr;
    if (sqlite3_table_column_metadata(db->handle(), "main", table.c_str(), c.name.c_str(), nullptr, &collation, nullptr,
                                      nullptr, nullptr) != SQLITE_OK) {
      throw DbError("the column " + c.name + " of table " + table + " cannot be described: " +
                    sqlite3_errmsg(db->handle()));
    }
    if (collation != nullptr) c.collation = collation;
  }
  return columns;
}

std::string SqliteAffinity(const std::string& declared_type) {
  std::string t;
  for (char c : declared_type) t += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto has = [&t](const char* part) { return t.find(part) != std::string::npos; };
  if (has("INT")) return "INTEGER";
  if (has("CHAR") || has("CLOB") || has("TEXT")) return "TEXT";
  if (t.empty() || has("BLOB")) return "BLOB";
  if (has("REAL") || has("FLOA") || has("DOUB")) return "REAL";
  return "NUMERIC";
}

std::unique_ptr<Database> OpenSqlite(const std::string& path, bool create) {
  if (create) {
    // A database the server makes holds its books and password hashes: readable by the
    // server's user only. SQLite gives its side files the same mode.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) ::close(fd);
  }
  return OpenWith(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0));
}

std::unique_ptr<Database> OpenSqliteReader(const std::string& path) {
  std::unique_ptr<SqliteDatabase> db = OpenWith(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  // Also the temporary tables that a read-only file would still allow.
  db->ExecuteBound("PRAGMA query_only = 1", {});
  db->MarkReadOnly();
  return db;
}

namespace {

constexpr int kBackupPagesPerStep = 256;

// Ends an online backup that did not reach its end: the target's transaction rolls back.
class BackupUse {
 public:
  explicit BackupUse(sqlite3_backup* b) : b_(b) {}
  ~BackupUse() {
    if (b_ != nullptr) sqlite3_backup_finish(b_);
  }
  BackupUse(const BackupUse&) = delete;
  BackupUse& operator=(const BackupUse&) = delete;
  sqlite3_backup* get() const { return b_; }
  int Finish() {
    int rc = sqlite3_backup_finish(b_);
    b_ = nullptr;
    return rc;
  }

 private:
  sqlite3_backup* b_;
};

}  // namespace

void CopySqliteDatabase(Database& source, Database& target,
                        const std::function<void(long done, long total)>& progress) {
  auto* from = dynamic_cast<SqliteDatabase*>(&source);
  auto* to = dynamic_cast<SqliteDatabase*>(&target);
  if (from == nullptr || to == nullptr) throw DbError("an online backup copies one SQLite database into another");
  // In the write-ahead log a read transaction of the copy's own keeps one snapshot of the
  // source for every step while the writers go on; otherwise each step locks the source
  // for its own length and a write between two steps starts the copy again.
  auto mode = source.QueryBound("PRAGMA journal_mode", {}, RecordsetType::ForwardOnly);
  const bool wal = !mode->IsEOF() && mode->GetValue(0).AsText() == "wal";
  mode.reset();
  bool reading = false;
  if (wal) {
    source.ExecuteBound("BEGIN", {});
    reading = true;
    source.QueryBound("SELECT count(*) FROM sqlite_master", {}, RecordsetType::ForwardOnly);
  }
  auto end_read = [&] {
    if (!reading) return;
    reading = false;
    sqlite3_exec(from->handle(), "COMMIT", nullptr, nullptr, nullptr);
  };
  try {
    BackupUse backup(sqlite3_backup_init(to->handle(), "main", from->handle(), "main"));
    if (backup.get() == nullptr) to->Fail();
    int rc;
    do {
      rc = sqlite3_backup_step(backup.get(), kBackupPagesPerStep);
      if ((rc == SQLITE_OK || rc == SQLITE_DONE) && progress) {
        const long total = sqlite3_backup_pagecount(backup.get());
        progress(total - sqlite3_backup_remaining(backup.get()), total);
      }
    } while (rc == SQLITE_OK);
    const int finished = backup.Finish();
    if (rc != SQLITE_DONE) throw DbError(std::string("online backup: ") + sqlite3_errstr(rc));
    if (finished != SQLITE_OK) to->Fail();
  } catch (...) {
    end_read();
    throw;
  }
  end_read();
}

SqliteStepCopy::SqliteStepCopy(Database& source, Database& target) : target_(&target) {
  auto* from = dynamic_cast<SqliteDatabase*>(&source);
  auto* to = dynamic_cast<SqliteDatabase*>(&target);
  if (from == nullptr || to == nullptr) throw DbError("an online backup copies one SQLite database into another");
  // Without a read transaction held from step to step, each step reads the source anew and
  // a commit of any other connection between two steps starts the copy again from its
  // first page; the source's owner cannot hold one on its own connection while it writes.
  // So the copy reads through a connection of its own, on the very file the source holds
  // open, in one read transaction that readers of the write-ahead log keep without holding
  // back the writers.
  const char* path = sqlite3_db_filename(from->handle(), "main");
  auto mode = source.QueryBound("PRAGMA journal_mode", {}, RecordsetType::ForwardOnly);
  const bool wal = !mode->IsEOF() && mode->GetValue(0).AsText() == "wal";
  mode.reset();
  // Where the path names another file by now (the source's was replaced or removed), the
  // copy reads through the source itself, as its owner's own writes go into it as they
  // are made; only another connection's write then starts it again (restarted()).
  SqliteDatabase* read_from = from;
  struct stat st {};
  if (wal && path != nullptr && *path != '\0' && ::stat(path, &st) == 0) {
    const auto dev = static_cast<unsigned long long>(st.st_dev), ino = static_cast<unsigned long long>(st.st_ino);
    if (SqliteFileIs(source, dev, ino)) {
      std::unique_ptr<Database> reader = OpenSqliteReader(path);
      if (SqliteFileIs(*reader, dev, ino)) {
        reader->ExecuteBound("BEGIN", {});
        reader->QueryBound("SELECT count(*) FROM sqlite_master", {}, RecordsetType::ForwardOnly);
        read_from = static_cast<SqliteDatabase*>(reader.get());
        reader_ = std::move(reader);
      }
    }
  }
  backup_ = sqlite3_backup_init(to->handle(), "main", read_from->handle(), "main");
  if (backup_ == nullptr) to->Fail();
}

SqliteStepCopy::~SqliteStepCopy() {
  if (backup_ != nullptr) sqlite3_backup_finish(static_cast<sqlite3_backup*>(backup_));
  // Closing the reader ends its read transaction.
}

bool SqliteStepCopy::Step(int pages) {
  if (backup_ == nullptr) throw DbError("online backup: the copy has ended");
  auto* b = static_cast<sqlite3_backup*>(backup_);
  const int rc = sqlite3_backup_step(b, pages);
  busy_ = rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
  if (rc != SQLITE_OK && rc != SQLITE_DONE && !busy_) {
    throw DbError(std::string("online backup: ") + sqlite3_errstr(rc));
  }
  total_ = sqlite3_backup_pagecount(b);
  done_ = total_ - sqlite3_backup_remaining(b);
  return rc == SQLITE_DONE;
}

void SqliteStepCopy::Finish() {
  auto* b = static_cast<sqlite3_backup*>(backup_);
  backup_ = nullptr;
  const int rc = b != nullptr ? sqlite3_backup_finish(b) : SQLITE_OK;
  reader_.reset();
  if (rc != SQLITE_OK) static_cast<SqliteDatabase*>(target_)->Fail();
}

void TakeAnyValue(Database& database) {
  auto* db = dynamic_cast<SqliteDatabase*>(&database);
  if (db == nullptr) return;
  // Beyond the build's own bound SQLite takes its own.
  sqlite3_limit(db->handle(), SQLITE_LIMIT_LENGTH, std::numeric_limits<int>::max());
}

long long SqliteSetRowBytes() { return SqliteLimits::kMostValueBytes; }

void UseDurableLog(Database& db) {
  if (db.engine() != Engine::Sqlite) return;
  // The mode cannot change inside a transaction; the server sets it when it opens the file.
  db.QueryBound("PRAGMA journal_mode=WAL", {}, RecordsetType::ForwardOnly);
  db.ExecuteBound("PRAGMA synchronous=FULL", {});
}

}  // namespace plat::db
