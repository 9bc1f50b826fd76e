#include "tools/table_transfer.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "db/credentials.h"
#include "db/gateway.h"
#include "message/sql_rewrite.h"
#include "message/value_access.h"
#include "platform/db/db.h"
#include "tables/record.h"
#include "tables/registry.h"
#include "tables/schema.h"

bool ExcludesTable(const std::string& exclusion, const std::string& table) {
  return exclusion.find("," + table + ",") != std::string::npos;
}

const std::vector<std::string>& BaseDataTables() {
  static const std::vector<std::string> tables = {
      "ACBank", "ACCheck", "Account", "AccountLink", "ACLocal", "BusType", "Company", "CurrentStock",
      "Customer", "CustomerClass", "DefineColor", "DefineSize", "DefineStrength", "Department",
      "DistrictCode", "Exchange", "Expense", "FAAddCode", "FAAssetClass", "FADepartment", "FADeprMethod",
      "FADisposeCode", "FAStatusCode", "GenericConfig", "GenericDefine", "GlobalConfig", "HRBaseInfo",
      "Inventory", "InventoryClass", "InventoryCustomer", "InventoryProp", "InventoryUnit",
      "InventoryVendor", "ManuType", "OAActionCode", "OAMotor", "OAMotorDriver", "OAMotorUnit",
      "PayCondition", "Period", "Person", "ProcedureDef", "ProcessDef", "ProcessDefs", "Producer",
      "ProducerClass", "ProductStructure", "ProductStructures", "PurType", "SaleType", "Shipping",
      "TradeCode", "UserInfo", "Vendor", "VendorClass", "Warehouse", "Warehouses",
  };
  return tables;
}

namespace {

using plat::db::Value;

// A read-only query of the source: forward-only and rewritten on ODBC.
std::unique_ptr<plat::db::Recordset> ReadSource(plat::db::Database& source, const std::string& sql) {
  if (source.engine() != plat::db::Engine::Sqlite) {
    return source.Query(ToOdbcSql(sql, source.postgres()), plat::db::RecordsetType::ForwardOnly);
  }
  return source.Query(sql, plat::db::RecordsetType::Snapshot);
}

// A value as a refusal shows it: a short text of plain characters as it is, bytes in hex
// (on ODBC they come as their hex digits), anything else by its length.
std::string Shown(plat::db::Recordset& rs, int position, const Value& v, bool odbc) {
  if (rs.IsBytes(position)) {
    static const char* hex = "0123456789ABCDEF";
    const std::string bytes = v.AsText();
    std::string shown = "the bytes x'";
    if (odbc) {
      for (size_t i = 0; i < bytes.size() && i < 32; ++i) shown += static_cast<char>(std::toupper(static_cast<unsigned char>(bytes[i])));
      return shown + (bytes.size() > 32 ? "...'" : "'");
    }
    for (size_t i = 0; i < bytes.size() && i < 16; ++i) {
      shown += hex[static_cast<unsigned char>(bytes[i]) >> 4];
      shown += hex[static_cast<unsigned char>(bytes[i]) & 15];
    }
    return shown + (bytes.size() > 16 ? "...'" : "'");
  }
  if (v.kind() != Value::Kind::Text) return "the number " + v.AsText();
  const std::string& text = v.AsText();
  const bool plain = text.size() <= 40 && std::all_of(text.begin(), text.end(), [](char c) {
                       return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f;
                     });
  return plain ? "the text '" + text + "'" : "a text of " + std::to_string(text.size()) + " bytes";
}

// A whole number written out in full (a sign and digits only), as the database gives it.
bool WholeText(const std::string& text, int64_t* v) {
  if (text.empty() || text.size() > 20) return false;
  const char* first = text.data();
  const char* last = first + text.size();
  auto [end, ec] = std::from_chars(first, last, *v);
  return ec == std::errc() && end == last;
}

// The texts of the numbers that are not finite, as PostgreSQL writes them and as an SQLite
// backup keeps a NaN (SQLite stores a NaN as Null).
constexpr const char* kNaNText = "NaN";
constexpr const char* kInfinityText = "Infinity";
constexpr const char* kMinusInfinityText = "-Infinity";
// A minus zero, which SQLite stores as the whole number 0 (and so takes a text that reads
// as a number): in a backup, as this text.
constexpr const char* kMinusZeroText = "MinusZero";

// A number written out in full, as the database gives it: a finite one, or one of the
// texts of PostgreSQL's NaN and infinities.
bool NumberText(const std::string& text, double* v) {
  if (text == kNaNText) {
    *v = std::nan("");
    return true;
  }
  if (text == kMinusZeroText) {
    *v = -0.0;
    return true;
  }
  if (text == kInfinityText || text == kMinusInfinityText) {
    *v = text.front() == '-' ? -HUGE_VAL : HUGE_VAL;
    return true;
  }
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return false;
  char* end = nullptr;
  *v = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size() && std::isfinite(*v);
}

// Whether a double is one that a record's write does not carry as it is: not finite, or a
// minus zero.
bool Unwritten(double d) { return !std::isfinite(d) || (d == 0 && std::signbit(d)); }

// Such a number as the target's column takes it: on SQLite a NaN and a minus zero as their
// texts (an infinity SQLite holds as it is), on an ODBC data source as the text of each.
Value NotFinite(double d, bool sqlite_target) {
  if (std::isnan(d)) return Value::Text(kNaNText);
  if (d == 0) return sqlite_target ? Value::Text(kMinusZeroText) : Value::Text("-0");
  if (sqlite_target) return Value::Double(d);
  return Value::Text(d < 0 ? kMinusInfinityText : kInfinityText);
}

// The value of `column` as the copy carries it, `v` as the source gives it, or why the
// target's column cannot hold it as it is: a text in a number column (on ODBC, where every
// value comes as its text: one that is no number written out; on SQLite, but for the text
// of a NaN that a backup keeps so), bytes in a text, a whole number with a fraction or
// beyond 32 bits. A yes/no column's value is carried whatever whole number it is, and a
// number column's NaN and infinities too. What is missing (Null) takes the column's empty
// value, as every row written so far.
std::string Carried(const ColumnDesc& c, plat::db::Recordset& rs, int position, bool odbc, Value* out) {
  const Value v = rs.GetValue(position);
  if (v.IsNull()) {
    *out = Value();
    return std::string();
  }
  const bool bytes = rs.IsBytes(position);
  const bool text = v.kind() == Value::Kind::Text;
  auto refuse = [&](const char* column) {
    return Shown(rs, position, v, odbc) + ", which " + column + " cannot hold as it is";
  };
  switch (c.type) {
    case ColType::Text:
      if (bytes) return refuse("a text column");
      *out = Value::Text(v.AsText());
      return std::string();
    case ColType::Long:
    case ColType::Bool: {
      const char* column = c.type == ColType::Long ? "a whole-number column of 32 bits" : "a yes/no column (a whole number of 32 bits)";
      int64_t whole = 0;
      if (bytes || (text && !odbc)) return refuse(column);
      if (text) {
        if (!WholeText(v.AsText(), &whole)) return refuse(column);
      } else if (v.kind() == Value::Kind::Double) {
        const double d = v.AsDouble();
        if (!(d >= -2147483648.0 && d <= 2147483647.0) || d != std::trunc(d)) return refuse(column);
        whole = static_cast<int64_t>(d);
      } else {
        whole = v.AsLong();
      }
      if (whole < INT32_MIN || whole > INT32_MAX) return refuse(column);
      *out = Value::Long(static_cast<int32_t>(whole));
      return std::string();
    }
    case ColType::Double: {
      double d = 0;
      if (bytes || (text && !odbc && v.AsText() != kNaNText && v.AsText() != kMinusZeroText)) {
        return refuse("a number column");
      }
      if (text) {
        if (!NumberText(v.AsText(), &d)) return refuse("a number column");
      } else {
        d = v.AsDouble();
      }
      *out = Value::Double(d);
      return std::string();
    }
  }
  return std::string();
}

// Where each described column of `desc` lies in the source's rows, as the record's loads
// find them (-1: the source lacks it).
std::vector<int> Positions(const TableDesc& desc, plat::db::Recordset& rs, bool odbc) {
  const std::string map = odbc ? OdbcFieldMap(rs) : DaoFieldMap(rs);
  std::vector<int> positions;
  for (const ColumnDesc& c : desc.columns) {
    int position = FindInFieldMap(map, c.upper);
    if (position < 0 && !odbc) position = FindInFieldMap(map, desc.upper + "." + c.upper);
    positions.push_back(position);
  }
  return positions;
}

// A value that the record cannot hold as it is (a yes/no other than 0 and 1, a number that
// is not finite): written into the row after it, by its key, as the target takes it.
struct Beyond {
  size_t column;
  Value value;
};

// Loads the source's row into `record` as the target's columns hold it, each value whole,
// or raises DbError naming the table, the row's key and the column that cannot hold it; the
// values the record cannot hold go into `beyond`.
void LoadWhole(CTableRecord& record, plat::db::Recordset& rs, const std::vector<int>& positions, bool odbc,
               bool sqlite_target, std::vector<Beyond>* beyond) {
  const TableDesc& desc = record.desc();
  beyond->clear();
  for (size_t i = 0; i < desc.columns.size(); ++i) {
    if (positions[i] < 0) continue;
    Value v;
    const std::string why = Carried(desc.columns[i], rs, positions[i], odbc, &v);
    if (!why.empty()) {
      std::string key;
      for (int k = 0; k < desc.key_count; ++k) {
        const int p = positions[static_cast<size_t>(k)];
        key += (k == 0 ? "" : ", ") + (p < 0 ? std::string() : rs.GetValue(p).AsText());
      }
      throw plat::db::DbError("the row of table " + desc.name + " whose key is (" + key + ") cannot be copied whole: its column " +
                              desc.columns[i].name + " holds " + why);
    }
    const ColumnDesc& c = desc.columns[i];
    if (c.type == ColType::Bool && v.kind() == Value::Kind::Long && v.AsLong() != 0 && v.AsLong() != 1) {
      beyond->push_back({i, v});
      v = Value::Long(1);
    } else if (c.type == ColType::Double && v.kind() == Value::Kind::Double && Unwritten(v.AsDouble())) {
      beyond->push_back({i, NotFinite(v.AsDouble(), sqlite_target)});
      v = Value::Double(0);
    }
    record.SetValue(static_cast<int>(i), v);
  }
}

// Writes the values that the record could not hold into its row, found by its key.
void WriteBeyond(CDbGateway& target, CTableRecord& record, const std::vector<Beyond>& beyond) {
  const TableDesc& desc = record.desc();
  plat::db::Database& db = target.database();
  const plat::db::Engine engine = db.engine();
  std::string sql = "UPDATE " + QuoteIdent(desc.name, engine) + " SET ";
  std::vector<Value> values;
  for (size_t i = 0; i < beyond.size(); ++i) {
    sql += (i == 0 ? "" : ", ") + QuoteIdent(desc.columns[beyond[i].column].name, engine) + " = ?";
    values.push_back(beyond[i].value);
  }
  sql += " WHERE ";
  for (int k = 0; k < desc.key_count; ++k) {
    sql += (k == 0 ? "" : " AND ") + QuoteIdent(desc.columns[static_cast<size_t>(k)].name, engine) + " = ?";
    values.push_back(record.GetValue(k));
  }
  db.ExecuteBound(sql, values);
}

}  // namespace

void TransferTable(CDbGateway& target, plat::db::Database& source, const std::string& table,
                   const std::function<void()>& on_row) {
  const TableDesc* desc = FindTableDesc(table);
  if (desc == nullptr) return;
  const bool odbc = source.engine() != plat::db::Engine::Sqlite;
  // SQLite's rows are read as they come, each value with its storage class (bytes told
  // from a text).
  std::unique_ptr<plat::db::Recordset> rs =
      odbc ? ReadSource(source, "select * from " + table + " ")
           : source.Query("select * from " + table + " ", plat::db::RecordsetType::Stream);
  const std::vector<int> positions = Positions(*desc, *rs, odbc);
  // One record for every row: each load sets every column the source has.
  std::unique_ptr<CTableRecord> record = desc->make();
  const bool sqlite_target = target.database().engine() == plat::db::Engine::Sqlite;
  std::vector<Beyond> beyond;
  for (; !rs->IsEOF(); rs->MoveNext()) {
    LoadWhole(*record, *rs, positions, odbc, sqlite_target, &beyond);
    // As the source holds it: the target's database decides, and a row it refuses ends the
    // copy naming the row.
    try {
      target.UpsertCopied(*record);
    } catch (const plat::db::DbError& e) {
      // A refusal of the row; a stop, a loss or a failure of its own kind (a row that the
      // database did not store, which names the row) passes on as it is.
      if (typeid(e) != typeid(plat::db::DbError) || target.lost()) throw;
      throw plat::db::DbError(RowOfKey(*record) + " cannot be written: " + e.what(), e.sqlstate());
    }
    if (!beyond.empty()) {
      try {
        WriteBeyond(target, *record, beyond);
      } catch (const plat::db::DbError& e) {
        if (typeid(e) != typeid(plat::db::DbError) || target.lost()) throw;
        throw plat::db::DbError(RowOfKey(*record) + " cannot be written: " + e.what(), e.sqlstate());
      }
    }
    if (on_row) on_row();
  }
  rs.reset();
  if (table == "UserInfo") CopyCredentials(source, target.database());
}

namespace {

std::vector<std::string> Described(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const std::string& n : names) {
    if (FindTableDesc(n) != nullptr) out.push_back(n);
  }
  return out;
}

std::vector<std::string> AllDescribed() {
  std::vector<std::string> out;
  for (const TableEntry* e : DescribedTables()) out.push_back(e->name);
  return out;
}

bool HasTable(plat::db::Database& db, const std::string& table) {
  const std::string upper = UpperAscii(table);
  for (const plat::db::TableDefInfo& t : db.TableDefs()) {
    if (UpperAscii(t.name) == upper) return true;
  }
  return false;
}

long RowCount(plat::db::Database& source, const std::string& table) {
  std::unique_ptr<plat::db::Recordset> rs = ReadSource(source, "select count(*) from " + table + " ");
  return rs->IsEOF() ? 0 : rs->GetValue(0).AsLong();
}

// Runs `read`, a step of the copy that reads `table` of the source, under a serving limit
// of `seconds` when that is not negative; a statement it stops names the table.
void Bounded(int seconds, const std::string& table, const std::function<void()>& read) {
  if (seconds < 0) return read();
  try {
    plat::db::ServingLimit limit(seconds);
    read();
  } catch (const plat::db::StatementStopped& e) {
    throw plat::db::StatementStopped("reading " + table + ": " + e.what());
  }
}

// Copies the tables not named in `exclusion`, in their order. The progress counts rows, the
// source's rows counted first, so that a large table moves it too.
int CopyTables(CDbGateway& target, plat::db::Database& source, const std::vector<std::string>& tables,
               const std::string& exclusion, CToolProgress* progress, int seconds) {
  std::vector<std::string> copied;
  for (const std::string& table : tables) {
    if (!ExcludesTable(exclusion, table)) copied.push_back(table);
  }
  long total = 0, done = 0;
  if (progress != nullptr) {
    for (const std::string& table : copied) Bounded(seconds, table, [&] { total += RowCount(source, table); });
  }
  ReportProgress(progress, done, total);
  // Rows written meanwhile by others may make the count short: the total follows.
  auto row = [&] {
    ++done;
    ReportProgress(progress, done, std::max(done, total));
  };
  for (const std::string& table : copied) {
    Bounded(seconds, table, [&] { TransferTable(target, source, table, progress ? row : std::function<void()>()); });
    ReachPoint(progress, "copied-" + table);
  }
  ReportProgress(progress, done, std::max(done, total));
  return 1;
}

}  // namespace

int ClearAllTables(CDbGateway& target, CToolProgress* progress) {
  const std::vector<std::string> tables = AllDescribed();
  const std::vector<std::string> own = ServerOwnTableNames();
  const long total = static_cast<long>(tables.size() + own.size());
  long done = 0;
  ReportProgress(progress, done, total);
  for (const std::string& table : tables) {
    target.ExecuteSql("delete * from " + table + " ");
    if (table == "UserInfo") ClearCredentials(target.database());
    ReportProgress(progress, ++done, total);
  }
  for (const std::string& table : own) {
    if (HasTable(target.database(), table)) target.ExecuteSql("delete * from " + table + " ");
    ReportProgress(progress, ++done, total);
  }
  return 1;
}

int CopyAllTables(CDbGateway& target, plat::db::Database& source, const std::string& exclusion,
                  CToolProgress* progress, int limit_seconds) {
  std::vector<std::string> tables = AllDescribed();
  // What the server keeps beside the books travels with them, from a source that has it,
  // into tables and columns of its present form in the target (an older empty container
  // of a backup may lack some).
  EnsureServerTables(target.database());
  for (const std::string& table : ServerOwnTableNames()) {
    bool has = false;
    Bounded(limit_seconds, table, [&] { has = HasTable(source, table); });
    if (has) tables.push_back(table);
  }
  return CopyTables(target, source, tables, exclusion, progress, limit_seconds);
}

int CopyBaseTables(CDbGateway& target, plat::db::Database& source, const std::string& exclusion,
                   CToolProgress* progress, int limit_seconds) {
  return CopyTables(target, source, Described(BaseDataTables()), exclusion, progress, limit_seconds);
}

int CopyListedTables(CDbGateway& target, plat::db::Database& source, const std::vector<std::string>& tables,
                     CToolProgress* progress, int limit_seconds) {
  return CopyTables(target, source, Described(tables), std::string(), progress, limit_seconds);
}

namespace {

std::string QuotedName(const std::string& name) {
  std::string quoted = "\"";
  for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// On PostgreSQL, the constraints of the set's tables that wait for the commit (deferred
// ones, and constraint triggers) are checked one by one before it, so that one that refuses
// the work is named with its table: the database's own words of a refusal at the commit
// may name neither (a trigger's message).
void CheckDeferred(plat::db::Database& db) {
  if (!db.postgres()) return;
  struct Deferred {
    std::string name, table, schema;
  };
  std::vector<Deferred> deferred;
  {
    auto rs = db.QueryBound(
        "SELECT c.conname, t.relname, n.nspname FROM pg_constraint c JOIN pg_class t ON t.oid = c.conrelid "
        "JOIN pg_namespace n ON n.oid = t.relnamespace "
        "WHERE c.condeferrable AND c.condeferred AND n.nspname = current_schema() ORDER BY t.relname, c.conname",
        {}, plat::db::RecordsetType::ForwardOnly);
    for (; !rs->IsEOF(); rs->MoveNext()) {
      deferred.push_back({rs->GetValue(0).AsText(), rs->GetValue(1).AsText(), rs->GetValue(2).AsText()});
    }
  }
  for (const Deferred& d : deferred) {
    try {
      db.ExecuteBound("SET CONSTRAINTS " + QuotedName(d.schema) + "." + QuotedName(d.name) + " IMMEDIATE", {});
    } catch (const plat::db::DbError& e) {
      if (typeid(e) != typeid(plat::db::DbError)) throw;
      throw plat::db::DbError("the constraint " + d.name + " of table " + d.table +
                                  ", checked at the commit, refused the rows: " + e.what(),
                              e.sqlstate());
    }
  }
}

}  // namespace

void InToolTransaction(CDbGateway& target, const std::function<void()>& work) {
  target.HoldChanges();
  try {
    plat::db::Transaction transaction(target.database());
    work();
    CheckDeferred(target.database());
    transaction.Commit();
  } catch (...) {
    target.DropHeldChanges();
    throw;
  }
  target.SendHeldChanges();
}
