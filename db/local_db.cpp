#include "db/local_db.h"

#include <filesystem>

#include "db/bound_sql.h"
#include "db/commit_batch.h"
#include "db/gateway.h"
#include "message/text_utils.h"
#include "message/value_access.h"
#include "tables/record.h"
#include "tables/registry.h"
#include "tables/schema.h"
#include "tables/system/GlobalConfig.h"

using plat::db::DbError;
using plat::db::RecordsetType;
using plat::db::Value;

std::string LocalTableName(const std::string& definition) {
  std::string::size_type bar = definition.find('_');
  if (bar == std::string::npos) return definition;
  if (bar + 1 < definition.size()) return definition.substr(bar + 1);
  return definition.substr(0, bar);
}

plat::db::Database& CLocalDb::database() {
  if (!db_) throw DbError("the local work database is not open");
  if (batch_ != nullptr) batch_->WriteFirst(*db_);
  return *db_;
}

namespace {

// Creates every described table that the file lacks, so that a file made before a table
// was described gains it. A table counts as there under an owner prefix ("dbo_Customer")
// too, and one whose name differs only in case is left alone, since SQLite would refuse
// the second name. The server's own tables beside the books, and the columns that one made
// by an older server lacks, come too: a backup of an ODBC account set starts from a copy
// of this file and gets every table and column its source has.
void BringUpToDate(plat::db::Database& db) {
  std::vector<std::string> names, folded;
  for (const plat::db::TableDefInfo& t : db.TableDefs()) {
    if (t.system) continue;
    names.push_back(LocalTableName(t.name));
    folded.push_back(UpperAscii(t.name));
  }
  std::vector<const TableEntry*> missing;
  for (const TableEntry* e : DescribedTables()) {
    const std::string upper = UpperAscii(e->name);
    bool there = false;
    for (size_t i = 0; i < names.size() && !there; ++i) there = names[i] == e->name || folded[i] == upper;
    if (!there) missing.push_back(e);
  }
  plat::db::Transaction transaction(db);
  for (const TableEntry* e : missing) db.ExecuteBound(CreateTableSql(*e->desc(), FlavourOf(db)), {});
  EnsureServerTables(db);
  transaction.Commit();
}

}  // namespace

int CLocalDb::Open(const std::string& path, const std::string& /*connect*/) {
  const bool fresh = !std::filesystem::exists(path);
  if (fresh && std::filesystem::path(path).has_parent_path()) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  }
  db_ = plat::db::OpenSqlite(path, /*create=*/fresh);
  plat::db::UseDurableLog(*db_);
  if (fresh) {
    EnsureDescribedTables(*db_);
  } else {
    BringUpToDate(*db_);
  }
  FindTables();
  return 1;
}

void CLocalDb::OpenScratch() {
  // An empty name: SQLite's private temporary database.
  db_ = plat::db::OpenSqlite(std::string(), /*create=*/false);
  EnsureDescribedTables(*db_);
  FindTables();
}

void CLocalDb::FindTables() {
  present_.clear();
  recordsets_.clear();
  for (const plat::db::TableDefInfo& t : db_->TableDefs()) {
    if (t.system) continue;
    const std::string name = LocalTableName(t.name);
    const TableEntry* e = FindTableByName(name);
    // The later definition of two that give the same name holds the table.
    if (e != nullptr && e->in_local_db()) present_[name] = t.name;
  }
}

int CLocalDb::Execute(const std::string& jet_sql) {
  database().Execute(jet_sql);
  return 1;
}

plat::db::Recordset* CLocalDb::TableRecordset(const std::string& table) {
  auto it = present_.find(table);
  if (it == present_.end()) return nullptr;
  database();  // joins the batch: the caller reads and writes through the recordset
  auto open = recordsets_.find(table);
  if (open != recordsets_.end()) return open->second.get();
  auto rs = database().OpenTable(it->second);
  plat::db::Recordset* raw = rs.get();
  recordsets_[table] = std::move(rs);
  return raw;
}

namespace {

bool SelectedByKey(const std::string& table) { return table == "FIFOCost" || table == "FILOCost"; }

// Rewrites the non-key columns of the found row, or adds the whole record as a new row.
void WriteRow(plat::db::Recordset& rs, bool found, CTableRecord& record) {
  if (found) {
    rs.Edit();
    record.SetNonKeyFields(rs);
  } else {
    rs.AddNew();
    record.SetFields(rs);
  }
  rs.Update();
}

}  // namespace

int CLocalDb::Upsert(CTableRecord& record, bool notify) {
  if (record.CheckLengths() == 0) return 0;
  const TableDesc& desc = record.desc();
  if (SelectedByKey(desc.name)) {
    plat::db::Database& db = database();
    if (notify) {
      const int updatetime = desc.FindColumn("updatetime");
      if (updatetime >= 0) record.SetValue(updatetime, Value::Text(NowStamp()));
    }
    auto rs = db.QueryBound(BoundSelectWhere(desc, KeyColumns(desc), db.engine()), record.KeyValues(),
                            RecordsetType::Dynaset);
    WriteRow(*rs, !rs->IsEOF(), record);
  } else {
    plat::db::Recordset* rs = TableRecordset(desc.name);
    if (rs == nullptr) return 1;
    WriteRow(*rs, SeekKey(*rs, record.KeyValues()) == 1, record);
  }
  if (notify && sink_) {
    sink_(ChangeMessage(record), accountSet);
  }
  return 1;
}

int CLocalDb::UpsertAndNotify(CTableRecord& record) { return Upsert(record, true); }
int CLocalDb::UpsertQuiet(CTableRecord& record) { return Upsert(record, false); }

int CLocalDb::ApplyMessage(const CMessageRecord& message) {
  const TableEntry* e = FindTableByCode(message.msgtype);
  if (e == nullptr || e->desc() == nullptr) return 0;
  std::unique_ptr<CTableRecord> record = e->desc()->make();
  record->FromText(message);
  return UpsertQuiet(*record);
}

int CLocalDb::GetGlobalConfig(CGlobalConfigRecord& record) {
  record.ResetValues();
  plat::db::Recordset* rs = TableRecordset("GlobalConfig");
  if (rs == nullptr) return 0;
  if (SeekKey(*rs, record.KeyValues()) == 0) return 0;
  record.GetFields(*rs);
  return 1;
}
