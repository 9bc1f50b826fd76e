// The ODBC engine over unixODBC: the ODBC account sets, PostgreSQL above all.
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <functional>
#include <unordered_map>

#include "platform/db/db.h"
#include "platform/db/sql_lexer.h"

namespace plat::db {

namespace {

// Texts are GBK; GB18030 is the server-side name that converts every two-byte GBK
// code (user-defined areas included) to UTF-8 and back unchanged.
constexpr const char* kPostgresClientEncoding = "SET client_encoding TO 'GB18030'";

// The diagnostic records of a handle as one text; `first_state` receives the SQLSTATE of
// the first record.
std::string Diagnostics(SQLSMALLINT type, SQLHANDLE handle, std::string* first_state = nullptr) {
  std::string out;
  SQLCHAR state[8];
  SQLCHAR text[2048];
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  for (SQLSMALLINT i = 1;; ++i) {
    SQLRETURN rc = SQLGetDiagRec(type, handle, i, state, &native, text, sizeof text, &len);
    if (!SQL_SUCCEEDED(rc)) break;
    if (i == 1 && first_state != nullptr) *first_state = reinterpret_cast<const char*>(state);
    if (!out.empty()) out += "; ";
    out += "[";
    out += reinterpret_cast<const char*>(state);
    out += "] ";
    out.append(reinterpret_cast<const char*>(text),
               static_cast<size_t>(std::min<SQLSMALLINT>(len, sizeof text - 1)));
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out.empty() ? "ODBC call failed" : out;
}

// SQLSTATE of a write in a read-only transaction.
constexpr const char* kReadOnlyTransaction = "25006";

[[noreturn]] void Fail(SQLSMALLINT type, SQLHANDLE handle) {
  std::string state;
  std::string text = Diagnostics(type, handle, &state);
  if (state == kReadOnlyTransaction) throw ReadOnlyRefusal(text);
  throw DbError(text);
}

[[noreturn]] void NotOnOdbc() { throw DbError("not supported on ODBC"); }
[[noreturn]] void NoCurrentRecord() { throw DbError("No current record."); }

// An owned statement handle.
class Statement {
 public:
  explicit Statement(SQLHDBC dbc) {
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h_))) Fail(SQL_HANDLE_DBC, dbc);
  }
  ~Statement() {
    if (h_) SQLFreeHandle(SQL_HANDLE_STMT, h_);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  SQLHSTMT get() const { return h_; }
  // Checks a return code of a call on this statement.
  void Check(SQLRETURN rc) const {
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) Fail(SQL_HANDLE_STMT, h_);
  }

 private:
  SQLHSTMT h_ = SQL_NULL_HSTMT;
};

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

// Reads the next row of `s` as character data; false after the last row.
bool FetchRow(const Statement& s, SQLSMALLINT columns, std::vector<Value>& row) {
  SQLRETURN rc = SQLFetch(s.get());
  if (rc == SQL_NO_DATA) return false;
  s.Check(rc);
  row.clear();
  char buf[4096];
  for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c) {
    std::string data;
    bool null = false;
    for (;;) {
      SQLLEN ind = 0;
      rc = SQLGetData(s.get(), c, SQL_C_CHAR, buf, sizeof buf, &ind);
      if (rc == SQL_NO_DATA) break;
      s.Check(rc);
      if (ind == SQL_NULL_DATA) {
        null = true;
        break;
      }
      bool more = rc == SQL_SUCCESS_WITH_INFO &&
                  (ind == SQL_NO_TOTAL || ind >= static_cast<SQLLEN>(sizeof buf));
      size_t got = more ? sizeof buf - 1 : static_cast<size_t>(ind);
      data.append(buf, std::min(got, sizeof buf - 1));
      if (!more) break;
    }
    row.push_back(null ? Value() : Value::Text(std::move(data)));
  }
  return true;
}

// Rows of an ODBC result, read as character data. ForwardOnly reads row by row; the
// other types read every row at open and can move in both directions. Read-only.
class OdbcRecordset final : public Recordset {
 public:
  // Takes back a statement once its rows are read, for the next use of the same text.
  using GiveBack = std::function<void(std::unique_ptr<Statement>)>;

  OdbcRecordset(std::unique_ptr<Statement> s, RecordsetType type, GiveBack give_back = nullptr)
      : s_(std::move(s)),
        forward_(type == RecordsetType::ForwardOnly || type == RecordsetType::Stream),
        give_back_(std::move(give_back)) {
    SQLSMALLINT n = 0;
    s_->Check(SQLNumResultCols(s_->get(), &n));
    columns_ = n;
    for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(n); ++c) {
      SQLCHAR name[512];
      SQLSMALLINT len = 0, data_type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      s_->Check(SQLDescribeCol(s_->get(), c, name, sizeof name, &len, &data_type, &size,
                               &digits, &nullable));
      names_.emplace_back(reinterpret_cast<const char*>(name),
                          static_cast<size_t>(std::min<SQLSMALLINT>(len, sizeof name - 1)));
    }
    if (n == 0) return;  // a statement without a result: no rows
    if (forward_) {
      rows_.resize(1);
      if (FetchRow(*s_, columns_, rows_[0])) {
        seen_ = 1;
      } else {
        rows_.clear();
      }
      return;
    }
    std::vector<Value> row;
    while (FetchRow(*s_, columns_, row)) rows_.push_back(row);
    Release();
  }
  ~OdbcRecordset() override { Release(); }

  int FieldCount() const override { return static_cast<int>(names_.size()); }
  std::string FieldName(int index) const override {
    if (index < 0 || index >= FieldCount()) throw DbError("column index out of range");
    return names_[static_cast<size_t>(index)];
  }
  Value GetValue(int index) override {
    if (IsEOF() || IsBOF()) NoCurrentRecord();
    if (index < 0 || index >= FieldCount()) throw DbError("column index out of range");
    return rows_[static_cast<size_t>(forward_ ? 0 : pos_)][static_cast<size_t>(index)];
  }

  bool IsEOF() const override { return rows_.empty() || pos_ >= static_cast<long>(rows_.size()); }
  bool IsBOF() const override { return rows_.empty() || pos_ < 0; }
  void MoveNext() override {
    if (IsEOF()) NoCurrentRecord();
    if (!forward_) {
      ++pos_;
      return;
    }
    if (FetchRow(*s_, columns_, rows_[0])) {
      ++seen_;
    } else {
      pos_ = 1;
      Release();
    }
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
    pos_ = rows_.empty() ? 0 : static_cast<long>(rows_.size()) - 1;
  }
  // A forward-only cursor counts the rows it has reached so far.
  long RecordCount() override { return forward_ ? seen_ : static_cast<long>(rows_.size()); }

  void AddNew() override { NotOnOdbc(); }
  void Edit() override { NotOnOdbc(); }
  void SetValue(const std::string&, const Value&) override { NotOnOdbc(); }
  void Update() override { NotOnOdbc(); }
  void CancelUpdate() override {}
  bool Seek(const std::vector<Value>&) override { NotOnOdbc(); }

 private:
  void Scrollable() const {
    if (forward_) throw DbError("forward-only recordset");
  }
  void Release() {
    if (s_ && give_back_) give_back_(std::move(s_));
    s_.reset();
  }

  std::unique_ptr<Statement> s_;
  bool forward_;
  GiveBack give_back_;
  SQLSMALLINT columns_ = 0;
  std::vector<std::string> names_;
  std::vector<std::vector<Value>> rows_;  // forward-only: the current row only
  long pos_ = 0;
  long seen_ = 0;
};

class OdbcDatabase final : public Database {
 public:
  OdbcDatabase() = default;

  // Connects; a failure leaves the object to release what it has allocated.
  void Connect(const std::string& connect) {
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_))) {
      throw DbError("cannot allocate an ODBC environment");
    }
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_))) Fail(SQL_HANDLE_ENV, env_);
    std::string text = connect;
    if (text.size() >= 5 && std::equal(text.begin(), text.begin() + 5, "ODBC;",
                                       [](char a, char b) { return std::toupper(a) == b; })) {
      text.erase(0, 5);
    }
    SQLCHAR out[1024];
    SQLSMALLINT out_len = 0;
    SQLRETURN rc = SQLDriverConnect(dbc_, nullptr,
                                    reinterpret_cast<SQLCHAR*>(text.data()),
                                    static_cast<SQLSMALLINT>(text.size()), out, sizeof out,
                                    &out_len, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) Fail(SQL_HANDLE_DBC, dbc_);
    connected_ = true;
    SQLCHAR dbms[128] = {0};
    SQLSMALLINT dbms_len = 0;
    if (SQL_SUCCEEDED(SQLGetInfo(dbc_, SQL_DBMS_NAME, dbms, sizeof dbms, &dbms_len))) {
      postgres_ = std::string(reinterpret_cast<const char*>(dbms)) == "PostgreSQL";
    }
    if (postgres_) Run(kPostgresClientEncoding);
  }

  // Every later transaction of the connection is read-only. Only PostgreSQL refuses the
  // writes for sure; another driver may take the access mode as a hint only.
  void MakeReadOnly() {
    if (!postgres_) throw DbError("a read-only connection needs PostgreSQL, which refuses its writes");
    Run("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY");
  }

  ~OdbcDatabase() override {
    prepared_.clear();  // statements go before their connection
    if (connected_) SQLDisconnect(dbc_);
    if (dbc_) SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    if (env_) SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }

  Engine engine() const override { return Engine::Odbc; }

  void Execute(const std::string& sql) override { Run(Dialect(sql)); }

  std::unique_ptr<Recordset> Query(const std::string& sql, RecordsetType type) override {
    auto s = std::make_unique<Statement>(dbc_);
    std::string text = Dialect(sql);
    s->Check(SQLExecDirect(s->get(), reinterpret_cast<SQLCHAR*>(text.data()),
                           static_cast<SQLINTEGER>(text.size())));
    return std::make_unique<OdbcRecordset>(std::move(s), type);
  }

  long ExecuteBound(const std::string& sql, const std::vector<Value>& params) override {
    std::unique_ptr<Statement> s = TakePrepared(sql);
    Parameters p;
    p.Bind(*s, params);
    s->Check(SQLExecute(s->get()));
    SQLLEN rows = 0;
    s->Check(SQLRowCount(s->get(), &rows));
    GiveBack(sql, std::move(s));
    return rows < 0 ? 0 : static_cast<long>(rows);
  }

  std::unique_ptr<Recordset> QueryBound(const std::string& sql, const std::vector<Value>& params,
                                        RecordsetType type) override {
    std::unique_ptr<Statement> s = TakePrepared(sql);
    Parameters p;
    p.Bind(*s, params);
    s->Check(SQLExecute(s->get()));
    return std::make_unique<OdbcRecordset>(
        std::move(s), type, [this, sql](std::unique_ptr<Statement> used) { GiveBack(sql, std::move(used)); });
  }

  std::unique_ptr<Recordset> OpenTable(const std::string&) override { NotOnOdbc(); }

  std::vector<TableDefInfo> TableDefs() override {
    if (postgres_) {
      // Only the tables that unqualified names reach: those of the search path.
      std::vector<TableDefInfo> out;
      auto rs = QueryBound(
          "SELECT table_name FROM information_schema.tables WHERE table_type = 'BASE TABLE' "
          "AND table_schema = ANY (current_schemas(false)) ORDER BY table_name",
          {}, RecordsetType::ForwardOnly);
      for (; !rs->IsEOF(); rs->MoveNext()) out.push_back(TableDefInfo{rs->GetValue(0).AsText(), false});
      return out;
    }
    Statement s(dbc_);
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
    SetAutocommit(false);
    in_transaction_ = true;
  }
  void BeginSnapshot() override {
    Begin();
    // The driver opens the transaction with this first statement; no query has run in it.
    if (!postgres_) return;
    try {
      Run("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ");
      Run("SELECT 1");  // the transaction's snapshot is taken by its first query
    } catch (const DbError&) {
      try {
        End(SQL_ROLLBACK);
      } catch (const DbError&) {
      }
      throw;
    }
  }
  void Commit() override { End(SQL_COMMIT); }
  void Rollback() override { End(SQL_ROLLBACK); }
  void Savepoint(const std::string& name) override { InTransaction("SAVEPOINT " + name); }
  void ReleaseSavepoint(const std::string& name) override { InTransaction("RELEASE SAVEPOINT " + name); }
  void RollbackToSavepoint(const std::string& name) override { InTransaction("ROLLBACK TO SAVEPOINT " + name); }

 private:
  std::string Dialect(const std::string& sql) const {
    return postgres_ ? sql::PostgresDialect(sql) : sql;
  }

  void Run(const std::string& sql) {
    Statement s(dbc_);
    std::string text = sql;
    s.Check(SQLExecDirect(s.get(), reinterpret_cast<SQLCHAR*>(text.data()),
                          static_cast<SQLINTEGER>(text.size())));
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
    auto s = std::make_unique<Statement>(dbc_);
    std::string text = sql;
    s->Check(SQLPrepare(s->get(), reinterpret_cast<SQLCHAR*>(text.data()),
                        static_cast<SQLINTEGER>(text.size())));
    return s;
  }
  // A statement whose use ended well goes back to the cache, its cursor closed and its
  // parameters unbound; one that failed is dropped with its error.
  void GiveBack(const std::string& sql, std::unique_ptr<Statement> s) {
    if (!SQL_SUCCEEDED(SQLFreeStmt(s->get(), SQL_CLOSE)) ||
        !SQL_SUCCEEDED(SQLFreeStmt(s->get(), SQL_RESET_PARAMS))) {
      return;
    }
    if (prepared_.size() < kPreparedLimit) prepared_.emplace(sql, std::move(s));
  }

  // A savepoint statement, only inside a transaction that Begin opened.
  void InTransaction(const std::string& sql) {
    if (!in_transaction_) throw DbError("no transaction is active");
    Run(sql);
  }

  void SetAutocommit(bool on) {
    SQLRETURN rc = SQLSetConnectAttr(
        dbc_, SQL_ATTR_AUTOCOMMIT,
        reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF)),
        SQL_IS_UINTEGER);
    if (!SQL_SUCCEEDED(rc)) Fail(SQL_HANDLE_DBC, dbc_);
  }

  void End(SQLSMALLINT how) {
    if (!in_transaction_) throw DbError("no transaction is active");
    in_transaction_ = false;
    SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc_, how);
    std::string failure = SQL_SUCCEEDED(rc) ? std::string() : Diagnostics(SQL_HANDLE_DBC, dbc_);
    SetAutocommit(true);
    if (!failure.empty()) throw DbError(failure);
  }

  static constexpr size_t kPreparedLimit = 256;

  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  std::unordered_map<std::string, std::unique_ptr<Statement>> prepared_;
  bool connected_ = false;
  bool postgres_ = false;
  bool in_transaction_ = false;
};

}  // namespace

std::unique_ptr<Database> OpenOdbc(const std::string& connect) {
  auto db = std::make_unique<OdbcDatabase>();
  db->Connect(connect);
  return db;
}

std::unique_ptr<Database> OpenOdbcReader(const std::string& connect) {
  auto db = std::make_unique<OdbcDatabase>();
  db->Connect(connect);
  db->MakeReadOnly();
  return db;
}

}  // namespace plat::db
