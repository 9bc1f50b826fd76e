#include "tools/table_transfer.h"

#include <memory>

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

void TransferTable(CDbGateway& target, plat::db::Database& source, const std::string& table) {
  const TableDesc* desc = FindTableDesc(table);
  if (desc == nullptr) return;
  const bool odbc = source.engine() == plat::db::Engine::Odbc;
  const std::string sql = "select * from " + table + " ";
  std::unique_ptr<plat::db::Recordset> rs =
      odbc ? source.Query(ToOdbcSql(sql), plat::db::RecordsetType::ForwardOnly)
           : source.Query(sql, plat::db::RecordsetType::Snapshot);
  // One record for every row: each load sets every column the source has.
  std::unique_ptr<CTableRecord> record = desc->make();
  for (; !rs->IsEOF(); rs->MoveNext()) {
    if (odbc) {
      record->GetFieldsOdbc(*rs);
    } else {
      record->GetFieldsDao(*rs);
    }
    target.Upsert(*record);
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

int CopyTables(CDbGateway& target, plat::db::Database& source, const std::vector<std::string>& tables,
               const std::string& exclusion, CToolProgress* progress) {
  const long total = static_cast<long>(tables.size());
  long done = 0;
  ReportProgress(progress, done, total);
  for (const std::string& table : tables) {
    if (!ExcludesTable(exclusion, table)) TransferTable(target, source, table);
    ReportProgress(progress, ++done, total);
  }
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
                  CToolProgress* progress) {
  CopyTables(target, source, AllDescribed(), exclusion, progress);
  // What the server keeps beside the books travels with them, from a source that has it.
  for (const std::string& table : ServerTables()) {
    if (!ExcludesTable(exclusion, table) && HasTable(source, table)) TransferTable(target, source, table);
  }
  return 1;
}

int CopyBaseTables(CDbGateway& target, plat::db::Database& source, const std::string& exclusion,
                   CToolProgress* progress) {
  return CopyTables(target, source, Described(BaseDataTables()), exclusion, progress);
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
