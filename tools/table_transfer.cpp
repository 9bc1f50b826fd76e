#include "tools/table_transfer.h"

#include <algorithm>
#include <memory>
#include <typeinfo>

#include "db/credentials.h"
#include "db/gateway.h"
#include "message/sql_rewrite.h"
#include "message/value_access.h"
#include "platform/db/db.h"
#include "tables/record.h"
#include "tables/registry.h"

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

// A read-only query of the source: forward-only and rewritten on ODBC.
std::unique_ptr<plat::db::Recordset> ReadSource(plat::db::Database& source, const std::string& sql) {
  if (source.engine() != plat::db::Engine::Sqlite) {
    return source.Query(ToOdbcSql(sql, source.postgres()), plat::db::RecordsetType::ForwardOnly);
  }
  return source.Query(sql, plat::db::RecordsetType::Snapshot);
}

}  // namespace

void TransferTable(CDbGateway& target, plat::db::Database& source, const std::string& table,
                   const std::function<void()>& on_row) {
  const TableDesc* desc = FindTableDesc(table);
  if (desc == nullptr) return;
  const bool odbc = source.engine() != plat::db::Engine::Sqlite;
  std::unique_ptr<plat::db::Recordset> rs = ReadSource(source, "select * from " + table + " ");
  // One record for every row: each load sets every column the source has.
  std::unique_ptr<CTableRecord> record = desc->make();
  for (; !rs->IsEOF(); rs->MoveNext()) {
    if (odbc) {
      record->GetFieldsOdbc(*rs);
    } else {
      record->GetFieldsDao(*rs);
    }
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

// The server's own tables beside the books (what the postings note of the cost layers),
// which no client names and the registry does not list.
std::vector<std::string> ServerTables() {
  std::vector<std::string> out;
  for (const TableDesc* desc : AllTableDescs()) {
    if (FindTableByName(desc->name) == nullptr) out.push_back(desc->name);
  }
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
  }
  ReportProgress(progress, done, std::max(done, total));
  return 1;
}

}  // namespace

int ClearAllTables(CDbGateway& target, CToolProgress* progress) {
  const std::vector<std::string> tables = AllDescribed();
  const std::vector<std::string> own = ServerTables();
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
  for (const std::string& table : ServerTables()) {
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

void InToolTransaction(CDbGateway& target, const std::function<void()>& work) {
  target.HoldChanges();
  try {
    plat::db::Transaction transaction(target.database());
    work();
    transaction.Commit();
  } catch (...) {
    target.DropHeldChanges();
    throw;
  }
  target.SendHeldChanges();
}
