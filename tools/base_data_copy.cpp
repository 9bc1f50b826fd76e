#include "tools/base_data_copy.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "db/gateway.h"
#include "platform/db/db.h"
#include "tools/backup.h"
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

void BaseDataCopy(CDbGateway& target, plat::db::Database& source, CToolProgress* progress,
                  const std::string& target_file, long long bytes) {
  // An SQLite target writes what it takes into its log on the sets' file system: room for
  // it is checked before the target is emptied, and kept as it is written.
  std::unique_ptr<CRoomKeeper> room;
  std::unique_ptr<CRoomWatch> watch;
  if (!target_file.empty()) {
    const std::string where = std::filesystem::path(target_file).parent_path().string();
    room = std::make_unique<CRoomKeeper>(where.empty() ? std::string(".") : where,
                                         "the base-data copy into " + ShownPath(target_file));
    CheckValuesFit(source, "the source account set");
    room->Check(bytes);
    watch = std::make_unique<CRoomWatch>(progress, *room);
    progress = watch.get();
  }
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

CBaseDataStage::CBaseDataStage(plat::db::Database& source, const std::string& container,
                               const std::string& staging_root, int seconds, CToolProgress* progress)
    : folder_(std::make_unique<CStagingFolder>(
          staging_root)),
      file_(folder_->path() + "/base.mdb") {
  std::vector<std::string> tables;
  for (const std::string& table : BaseDataTables()) {
    if (table != "CurrentStock") tables.push_back(table);
  }
  for (const std::string& table : PersonnelTables()) {
    if (std::find(tables.begin(), tables.end(), table) == tables.end()) tables.push_back(table);
  }
  try {
    // The staged copy lies on the sets' file system: its room is checked with the reserve
    // before it is made and kept as it is filled.
    const CRoomKeeper room(folder_->path(), "the base-data copy's staged copy " + ShownPath(file_));
    {
      std::error_code ec;
      const auto empty = std::filesystem::file_size(container, ec);
      room.Check(ec ? 0 : static_cast<long long>(empty));
    }
    CRoomWatch watch(progress, room);
    progress = &watch;
    const FileId made = MakeEmptySetFile(container, file_);
    stage_ = std::make_unique<CDbGateway>(0);
    stage_->OpenDao(file_);
    ExpectOpenedFile(stage_->database(), made, file_);
    plat::db::TakeAnyValue(stage_->database());
    // Every table of the source as it was at one moment, though its clients go on saving:
    // a row never comes without the rows it names that were saved before it.
    {
      std::optional<plat::db::ServingLimit> limit;
      if (seconds >= 0) limit.emplace(seconds);
      source.BeginSnapshot();
    }
    InToolTransaction(*stage_, [&] {
      ClearAllTables(*stage_);
      CopyListedTables(*stage_, source, tables, progress, seconds);
    });
    source.Rollback();
  } catch (const plat::db::StatementStopped& e) {
    Discard();
    std::string why = "nothing was copied, the source account set was not read to its end: ";
    why += e.what();
    if (seconds > 0) why += " (RequestTimeLimit " + std::to_string(seconds) + " s)";
    throw plat::db::DbError(why);
  } catch (...) {
    Discard();
    throw;
  }
}

CBaseDataStage::~CBaseDataStage() { Discard(); }

plat::db::Database& CBaseDataStage::database() { return stage_->database(); }

void CBaseDataStage::Discard() {
  stage_.reset();
  RemoveDatabaseFile(file_);
  folder_.reset();
}
