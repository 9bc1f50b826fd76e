/*
 * Holds the values that a watched statement inserts or updates against what their columns take,
 * and keeps the reason for the first misfit. SqliteDatabase::RunChecked calls Load when Stale says
 * so, then Watch, steps the statement to its end and calls Unwatch. In between, SQLite calls
 * PreUpdate as rows change; it looks up the table and hands the row to CheckRow, which picks a
 * refusal function by column. The hook returns nothing and cannot stop the statement, so the
 * reason waits in refusal_ until the stepping is over, and the caller then undoes the statement.
 */
#include "platform/db/sqlite/sqlite_write_checks.h"

// The pre-update hook's declarations; the system's SQLite has the hook built in (checked
// by platform/CMakeLists.txt).
#define SQLITE_ENABLE_PREUPDATE_HOOK 1
#include <sqlite3.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "platform/text.h"

namespace plat::db {

namespace {

// Folds ASCII letters only, whatever the locale. The keys of tables_ and the lookups in PreUpdate
// must both go through it, or a table written in another case would go unmatched.
std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

bool Contains(const std::string& upper_type, const char* part) { return upper_type.find(part) != std::string::npos; }

// Whether an update leaves the column's value as it was: a row that an older server or
// tool stored with a value the checks would refuse can still have its other columns
// changed.
bool SameValue(sqlite3_value* a, sqlite3_value* b) {
  // The storage class counts too: integer 1 and real 1.0 differ here, so that change is checked.
  const int type = sqlite3_value_type(a);
  if (type != sqlite3_value_type(b)) return false;
  switch (type) {
    case SQLITE_NULL: return true;
    case SQLITE_INTEGER: return sqlite3_value_int64(a) == sqlite3_value_int64(b);
    case SQLITE_FLOAT: return sqlite3_value_double(a) == sqlite3_value_double(b);
    default: {
      // The pointer is fetched before the length, since sqlite3_value_text may convert the value
      // and so change its byte count.
      const void* pa = type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_value_text(a)) : sqlite3_value_blob(a);
      const int na = sqlite3_value_bytes(a);
      const void* pb = type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_value_text(b)) : sqlite3_value_blob(b);
      const int nb = sqlite3_value_bytes(b);
      // An empty blob may come with a null pointer, so memcmp is reached only for a length above
      // zero.
      return na == nb && (na == 0 || std::memcmp(pa, pb, static_cast<size_t>(na)) == 0);
    }
  }
}

std::string_view Bytes(sqlite3_value* v) {
  const int type = sqlite3_value_type(v);
  const void* p = type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_value_text(v)) : sqlite3_value_blob(v);
  const int n = sqlite3_value_bytes(v);
  return p == nullptr ? std::string_view() : std::string_view(static_cast<const char*>(p), static_cast<size_t>(n));
}

// Why a whole number column of [low, high] cannot hold the value; "" when it can. A double
// is rounded, as PostgreSQL rounds it into an integer column (and as the server reads it).
std::string WholeRefusal(sqlite3_value* v, int64_t low, int64_t high) {
  const std::string range = "a whole number from " + std::to_string(low) + " to " + std::to_string(high);
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER: {
      const sqlite3_int64 n = sqlite3_value_int64(v);
      if (n >= low && n <= high) return "";
      return "cannot hold " + std::to_string(n) + ": it holds " + range;
    }
    case SQLITE_FLOAT: {
      // Rounded before the comparison: for a high of 32767, 32767.4 becomes 32767 and passes,
      // while 32767.5 becomes 32768 and is refused.
      const double d = std::round(sqlite3_value_double(v));
      if (std::isfinite(d) && d >= static_cast<double>(low) && d <= static_cast<double>(high)) return "";
      return "cannot hold " + std::to_string(sqlite3_value_double(v)) + ": it holds " + range;
    }
    case SQLITE_TEXT: return "cannot hold a text that is no number: it holds " + range;
    case SQLITE_BLOB: return "cannot hold a blob: it holds " + range;
  }
  // NULL passes here; whether a column may be null is left to SQLite's own constraints.
  return "";
}

std::string RealRefusal(sqlite3_value* v) {
  switch (sqlite3_value_type(v)) {
    case SQLITE_FLOAT:
      if (std::isfinite(sqlite3_value_double(v))) return "";
      return "cannot hold a number beyond the range of a double";
    case SQLITE_TEXT: return "cannot hold a text that is no number: it holds numbers";
    case SQLITE_BLOB: return "cannot hold a blob: it holds numbers";
  }
  return "";
}

std::string TextRefusal(sqlite3_value* v) {
  const int type = sqlite3_value_type(v);
  // Blobs are checked as well, because ColumnValue later hands a blob out as text. Numbers and
  // NULL pass.
  if (type != SQLITE_TEXT && type != SQLITE_BLOB) return "";
  const std::string fault = GbkFault(Bytes(v));
  if (fault.empty()) return "";
  return "cannot hold a text that is not GBK (" + fault + ")";
}

}  // namespace

void SqliteWriteChecks::SetKinds(std::shared_ptr<const ColumnKinds> kinds) {
  kinds_ = std::move(kinds);
  // Makes Stale true at any schema version, so that the takes worked out from the former kinds are
  // replaced before the next checked write.
  loaded_ = false;
}

void SqliteWriteChecks::Load(int schema_version, const std::vector<Column>& columns) {
  tables_.clear();
  for (const Column& c : columns) {
    const std::string upper_table = Upper(c.table);
    Table& table = tables_[upper_table];
    table.name = c.table;
    table.columns.push_back(c.name);
    Takes takes = Takes::Anything;
    // Without kinds the iterator belongs to no map, so kinds_ has to be tested before it is
    // compared with end().
    const auto kind = kinds_ ? kinds_->find(upper_table + "." + Upper(c.name)) : ColumnKinds::const_iterator();
    if (kinds_ && kind != kinds_->end()) {
      switch (kind->second) {
        case ColumnKind::Text: takes = Takes::Text; break;
        case ColumnKind::Whole: takes = Takes::Whole; break;
        case ColumnKind::Small: takes = Takes::Small; break;
        case ColumnKind::Real: takes = Takes::Real; break;
      }
    } else {
      // SQLite's own reading of a declared type, for the columns of no known kind.
      const std::string type = Upper(c.declared_type);
      // The order decides: "FLOATING POINT" contains INT and becomes Whole before FLOA is looked
      // for. A type that matches nothing, such as DECIMAL, stays Anything.
      if (Contains(type, "INT")) {
        takes = Takes::Whole;
      } else if (Contains(type, "CHAR") || Contains(type, "CLOB") || Contains(type, "TEXT")) {
        takes = Takes::Text;
      } else if (Contains(type, "REAL") || Contains(type, "FLOA") || Contains(type, "DOUB")) {
        takes = Takes::Real;
      }
    }
    // Pushed in step with columns, so that one index serves both; it is also the column number
    // that CheckRow gets from the hook, hence the need for column order.
    table.takes.push_back(takes);
  }
  loaded_ = true;
  schema_version_ = schema_version;
}

void SqliteWriteChecks::Watch(sqlite3* db) {
  refusal_.clear();
  sqlite3_preupdate_hook(db, &SqliteWriteChecks::PreUpdate, this);
}

void SqliteWriteChecks::Unwatch(sqlite3* db) { sqlite3_preupdate_hook(db, nullptr, nullptr); }

void SqliteWriteChecks::PreUpdate(void* self, sqlite3* db, int op, const char* schema, const char* table,
                                  long long, long long) {
  auto* checks = static_cast<SqliteWriteChecks*>(self);
  // A delete brings no new values, and after a first refusal the remaining rows are passed over,
  // which keeps that first reason.
  if (op == SQLITE_DELETE || !checks->refusal_.empty() || table == nullptr) return;
  // The tables of the database itself; of a temporary one only the texts are checked.
  const Table* known = nullptr;
  if (schema != nullptr && std::strcmp(schema, "main") == 0) {
    const auto it = checks->tables_.find(Upper(table));
    if (it != checks->tables_.end()) known = &it->second;
  }
  checks->CheckRow(db, op, table, known);
}

void SqliteWriteChecks::CheckRow(sqlite3* db, int op, const char* name, const Table* table) {
  const int n = sqlite3_preupdate_count(db);
  for (int i = 0; i < n; ++i) {
    sqlite3_value* v = nullptr;
    if (sqlite3_preupdate_new(db, i, &v) != SQLITE_OK || v == nullptr) continue;
    if (op == SQLITE_UPDATE) {
      sqlite3_value* old = nullptr;
      // With 70000 already stored in a Small column, an update that leaves it alone passes, while
      // one that sets it to 70001 is refused.
      if (sqlite3_preupdate_old(db, i, &old) == SQLITE_OK && old != nullptr && SameValue(old, v)) continue;
    }
    // A column past the loaded ones is treated as Anything and named by its position counted from
    // 1, so index 2 reads "column 3".
    const bool known = table != nullptr && static_cast<size_t>(i) < table->takes.size();
    std::string why;
    switch (known ? table->takes[static_cast<size_t>(i)] : Takes::Anything) {
      case Takes::Whole:
        why = WholeRefusal(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
        break;
      case Takes::Small:
        why = WholeRefusal(v, std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max());
        break;
      case Takes::Real: why = RealRefusal(v); break;
      case Takes::Text: why = TextRefusal(v); break;
      case Takes::Anything:
        // Every text the database holds is GBK, whatever its column.
        if (sqlite3_value_type(v) == SQLITE_TEXT) why = TextRefusal(v);
        break;
    }
    if (why.empty()) continue;
    refusal_ = std::string(name) + "." +
               (known ? table->columns[static_cast<size_t>(i)] : "column " + std::to_string(i + 1)) + " " + why;
    return;
  }
}

}  // namespace plat::db
