#include "platform/db/odbc_fetch.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/db/sql_lexer.h"

namespace plat::db::odbc {

namespace {

// The statement without the ";" after its end when its first word is one of `words`
// (after opening parentheses, when `parenthesised`).
std::optional<std::string> StatementOf(const std::string& text, std::initializer_list<const char*> words,
                                       bool parenthesised) {
  std::vector<sql::Token> tokens = sql::Tokenize(text, sql::Dialect::Postgres);
  size_t i = sql::NextSignificant(tokens, 0);
  while (parenthesised && i < tokens.size() && tokens[i].kind == sql::Tok::Punct && tokens[i].text == "(") {
    i = sql::NextSignificant(tokens, i + 1);
  }
  if (i >= tokens.size()) return std::nullopt;
  bool first = false;
  for (const char* word : words) first = first || sql::IsWord(tokens[i], word);
  if (!first) return std::nullopt;
  // Every ";" after its end goes, the empty statements between them too ("SELECT 1;;").
  std::vector<size_t> ends;
  for (size_t j = i; j < tokens.size(); j = sql::NextSignificant(tokens, j + 1)) {
    if (tokens[j].kind == sql::Tok::Punct && tokens[j].text == ";") {
      ends.push_back(j);
    } else {
      ends.clear();
    }
  }
  for (auto it = ends.rbegin(); it != ends.rend(); ++it) tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(*it));
  return sql::Join(tokens);
}

// A write that hands back rows (INSERT, UPDATE, DELETE ... RETURNING), without its ";".
std::optional<std::string> ReturningWrite(const std::string& text) {
  std::optional<std::string> write = StatementOf(text, {"INSERT", "UPDATE", "DELETE"}, false);
  if (!write) return std::nullopt;
  for (const sql::Token& token : sql::Tokenize(*write, sql::Dialect::Postgres)) {
    if (sql::IsWord(token, "RETURNING")) return write;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> Declarable(const std::string& text) {
  return StatementOf(text, {"SELECT", "WITH", "VALUES", "TABLE"}, true);
}

namespace {

// SetRowBytesLimit's bound: the bytes, and the setting's name (under row_limit_lock).
std::atomic<int64_t> row_limit{0};
std::mutex row_limit_lock;
std::string row_limit_setting;

std::string InMiB(int64_t bytes) {
  if (bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MiB";
  return std::to_string(bytes) + " bytes";
}

[[noreturn]] void RowTooLarge(int64_t limit) {
  std::string setting;
  {
    std::lock_guard<std::mutex> hold(row_limit_lock);
    setting = row_limit_setting;
  }
  throw ResultTooLarge("a row of the result is longer than the " + InMiB(limit) + " that one row may take" +
                       (setting.empty() ? std::string() : " (" + setting + ")") + ": it was read no further");
}

}  // namespace

bool FetchRow(const Statement& s, SQLSMALLINT columns, std::vector<Value>& row, size_t* bytes) {
  SQLRETURN rc = SQLFetch(s.get());
  if (rc == SQL_NO_DATA) return false;
  s.Check(rc);
  row.clear();
  const int64_t limit = row_limit.load(std::memory_order_relaxed);
  // What the row takes so far; each value is counted before it is copied.
  int64_t taken = 0;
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
      got = std::min(got, sizeof buf - 1);
      // The driver says how much of the value is left: the whole of it is counted, and
      // room made for it, at its first piece.
      const int64_t coming = ind == SQL_NO_TOTAL ? static_cast<int64_t>(got) : static_cast<int64_t>(ind);
      if (limit > 0 && taken + static_cast<int64_t>(data.size()) + coming > limit) RowTooLarge(limit);
      if (data.empty() && ind != SQL_NO_TOTAL) data.reserve(static_cast<size_t>(ind));
      data.append(buf, got);
      if (!more) break;
    }
    taken += static_cast<int64_t>(data.size());
    row.push_back(null ? Value() : Value::Text(std::move(data)));
  }
  if (bytes != nullptr) *bytes = static_cast<size_t>(taken);
  return true;
}

SQLSMALLINT ColumnNames(const Statement& s, std::vector<std::string>& names) {
  SQLSMALLINT n = 0;
  s.Check(SQLNumResultCols(s.get(), &n));
  for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(n); ++c) {
    // The name only: asking for a column's size or nullability makes the driver query
    // the catalogue about the table.
    SQLCHAR name[512];
    SQLSMALLINT len = 0;
    s.Check(SQLDescribeCol(s.get(), c, name, sizeof name, &len, nullptr, nullptr, nullptr, nullptr));
    names.emplace_back(reinterpret_cast<const char*>(name),
                       static_cast<size_t>(std::min<SQLSMALLINT>(len, sizeof name - 1)));
  }
  return n;
}

std::string QueriesReadNoRows(const std::string& text, unsigned long& cursors) {
  const std::vector<sql::Token> tokens = sql::Tokenize(text, sql::Dialect::Postgres);
  // The statements, at the semicolons outside parentheses (a rule's actions).
  std::vector<std::string> statements(1);
  int depth = 0;
  for (const sql::Token& token : tokens) {
    if (token.kind == sql::Tok::Punct) {
      if (token.text == "(") ++depth;
      if (token.text == ")" && depth > 0) --depth;
      if (token.text == ";" && depth == 0) {
        statements.emplace_back();
        continue;
      }
    }
    statements.back() += token.text;
  }
  bool any = false;
  for (std::string& statement : statements) {
    if (std::optional<std::string> write = ReturningWrite(statement)) {
      // Its rows stay in the database server: the statement runs as a CTE of a count.
      statement = "WITH ledger_written AS (" + *write + "\n) SELECT count(*) FROM ledger_written";
      any = true;
      continue;
    }
    std::optional<std::string> query = Declarable(statement);
    if (!query) continue;
    // DECLARE takes no statement that writes (in WITH) or makes a table (SELECT INTO):
    // those run as they are. A row lock (FOR UPDATE, FOR NO KEY UPDATE) is no write.
    bool plain = true;
    bool after_lock_word = false;
    for (const sql::Token& token : sql::Tokenize(*query, sql::Dialect::Postgres)) {
      if (token.kind == sql::Tok::Space) continue;
      const bool lock = after_lock_word && sql::IsWord(token, "UPDATE");
      for (const char* word : {"INSERT", "UPDATE", "DELETE", "MERGE", "INTO"}) {
        plain = plain && (lock || !sql::IsWord(token, word));
      }
      after_lock_word = sql::IsWord(token, "FOR") || sql::IsWord(token, "KEY");
    }
    if (!plain) continue;
    const std::string name = "ledger_unread_" + std::to_string(++cursors);
    // The query after a line of its own, which ends a comment that it ends with.
    statement = "DECLARE " + name + " NO SCROLL CURSOR FOR " + *query + "\n; MOVE FORWARD ALL IN " + name +
                "; CLOSE " + name;
    any = true;
  }
  if (!any) return text;
  std::string out;
  for (size_t i = 0; i < statements.size(); ++i) {
    if (i > 0) out += ";";
    out += statements[i];
  }
  return out;
}

}  // namespace plat::db::odbc

namespace plat::db {

void SetRowBytesLimit(int64_t bytes, const std::string& setting) {
  std::lock_guard<std::mutex> hold(odbc::row_limit_lock);
  odbc::row_limit_setting = setting;
  odbc::row_limit.store(bytes, std::memory_order_relaxed);
}

}  // namespace plat::db
