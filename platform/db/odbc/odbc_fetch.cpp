// How the ODBC engine reads results (odbc_fetch.h).
#include "platform/db/odbc/odbc_fetch.h"

#include <algorithm>

#include "platform/db/row_bound.h"

namespace plat::db::odbc {


bool FetchRow(const Statement& s, SQLSMALLINT columns, std::vector<Value>& row, size_t* bytes) {
  SQLRETURN rc = SQLFetch(s.get());
  if (rc == SQL_NO_DATA) return false;
  s.Check(rc);
  row.clear();
  const int64_t limit = RowBytesLimit();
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
      if (limit > 0 && taken + static_cast<int64_t>(data.size()) + coming > limit) RaiseRowTooLarge(limit);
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

}  // namespace plat::db::odbc
