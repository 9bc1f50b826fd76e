#include "tools/base_data_copy.h"

#include "db/gateway.h"
#include "tools/table_transfer.h"

const std::vector<std::string>& PersonnelTables() {
  static const std::vector<std::string> tables = {
      "HRPersonDetail", "HRBaseInfo", "HRPersonDefine", "HREmplyTrain", "HREvaluate",
      "HRWorkExp",      "HRPostChange", "HRRelationShip", "HRRewPun",
  };
  return tables;
}

void CopyPersonnelFiles(CDbGateway& target, plat::db::Database& source) {
  for (const std::string& table : PersonnelTables()) TransferTable(target, source, table);
}

void BaseDataCopy(CDbGateway& target, plat::db::Database& source, CToolProgress* progress) {
  InToolTransaction(target, [&] {
    ClearAllTables(target);
    CopyBaseTables(target, source, ",CurrentStock,", progress);
    target.ExecuteSql(
        "Update GlobalConfig set content = \"1\" where mainid = \"account\" and subid = \"status\" ");
    target.ExecuteSql("Update Customer set ARMoney = 0, DisRate = 0, CreLine = 0, LastMoney = 0, LRMoney = 0 ");
    target.ExecuteSql("Update Vendor set APMoney = 0, DisRate = 0, CreLine = 0, LastMoney = 0, LRMoney = 0 ");
    target.ExecuteSql("Update Warehouse set FundQuota = 0 ");
    CopyPersonnelFiles(target, source);
  });
}
