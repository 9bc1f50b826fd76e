#include "platform/db/odbc_fetch.h"

#include <algorithm>

#include "platform/db/sql_lexer.h"

namespace plat::db::odbc {

std::optional<std::string> Declarable(const std::string& text) {
  std::vector<sql::Token> tokens = sql::Tokenize(text, sql::Dialect::Postgres);
  size_t i = sql::NextSignificant(tokens, 0);
  while (i < tokens.size() && tokens[i].kind == sql::Tok::Punct && tokens[i].text == "(") {
    i = sql::NextSignificant(tokens, i + 1);
  }
  if (i >= tokens.size()) return std::nullopt;
  bool query = false;
  for (const char* word : {"SELECT", "WITH", "VALUES", "TABLE"}) query = query || sql::IsWord(tokens[i], word);
  if (!query) return std::nullopt;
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

bool FetchRow(const Statement& s, SQLSMALLINT columns, std::vector<Value>& row, size_t* bytes) {
  SQLRETURN rc = SQLFetch(s.get());
  if (rc == SQL_NO_DATA) return false;
  s.Check(rc);
  row.clear();
  if (bytes != nullptr) *bytes = 0;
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
    if (bytes != nullptr) *bytes += data.size();
    row.push_back(null ? Value() : Value::Text(std::move(data)));
  }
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

}  // namespace plat::db::odbc
