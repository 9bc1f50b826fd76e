#include "session/table_dispatch.h"

#include <memory>

#include "db/gateway.h"
#include "message/text_utils.h"
#include "rules/line_postings.h"
#include "rules/posting_kinds.h"
#include "tables/record.h"
#include "tables/registry.h"

namespace {

enum class ReadKind { Key, AltKey, Short };

// Tables whose read answers also stand in entdate, where their clients look for them.
bool AnswersInEntdate(const std::string& table) { return table == "PrintConfig" || table == "FieldConfig"; }

// The record of the table named by the request's code, filled from its body.
std::unique_ptr<CTableRecord> RecordOf(const CMessageRecord& request) {
  const TableEntry* entry = FindTableByCode(request.msgtype);
  if (entry == nullptr || entry->desc() == nullptr) return nullptr;
  std::unique_ptr<CTableRecord> record = entry->desc()->make();
  record->FromText(request);
  return record;
}

int Read(const CMessageRecord& request, CDbGateway& gateway, CMessageRecord& reply, ReadKind kind) {
  const TableEntry* entry = FindTableByCode(request.msgtype);
  if (entry == nullptr) return 0;
  if (kind == ReadKind::AltKey && !entry->read_by_alt_key) return 0;
  if (kind == ReadKind::Short && !entry->read_by_short) return 0;
  std::unique_ptr<CTableRecord> record = RecordOf(request);
  if (!record) return 0;
  int found = 0;
  switch (kind) {
    case ReadKind::Key: found = gateway.Get(*record); break;
    case ReadKind::AltKey: found = gateway.GetByAltKey(*record); break;
    case ReadKind::Short:
      found = record->desc().name == "Customer" ? gateway.GetCustomerByShort(*record)
                                                : gateway.GetVendorByShort(*record);
      break;
  }
  if (found) record->ToText(reply);
  reply.msgtype = "WT2";
  reply.msgcode = "R2";
  reply.dest = found ? "Y" : "N";
  if (AnswersInEntdate(entry->name)) reply.entdate = reply.dest;
  return found;
}

}  // namespace

int DispatchRead(const CMessageRecord& request, CDbGateway& gateway, CMessageRecord& reply) {
  return Read(request, gateway, reply, ReadKind::Key);
}
int DispatchReadByAltKey(const CMessageRecord& request, CDbGateway& gateway, CMessageRecord& reply) {
  return Read(request, gateway, reply, ReadKind::AltKey);
}
int DispatchReadByShort(const CMessageRecord& request, CDbGateway& gateway, CMessageRecord& reply) {
  return Read(request, gateway, reply, ReadKind::Short);
}

int DispatchSave(const CMessageRecord& request, CDbGateway& gateway) {
  std::unique_ptr<CTableRecord> record = RecordOf(request);
  if (!record) return 0;
  RefuseTextsNotGbk(*record);
  // What the postings count on a row is theirs, whatever the client sends.
  if (SaveCountsIssues(record->desc())) return SaveStockInLine(*record, gateway);
  return gateway.Upsert(*record);
}

bool SaveRefusedUnstored(const CMessageRecord& request) {
  std::unique_ptr<CTableRecord> record = RecordOf(request);
  if (!record || record->CheckLengths() == 0) return true;
  try {
    RefuseTextsNotGbk(*record);
  } catch (const plat::db::DbError&) {
    return true;
  }
  return false;
}

void RefuseTextsNotGbk(const CTableRecord& record) {
  const TableDesc& desc = record.desc();
  // A user's password is stored as its hash only (CDbGateway::Upsert).
  const int password = desc.name == "UserInfo" ? desc.FindColumn("userpassword") : -1;
  const std::string fault = record.TextFault(password);
  if (!fault.empty()) throw plat::db::DbError(fault);
}

bool SavesInOneStatement(const CMessageRecord& request, const CDbGateway& gateway) {
  const TableEntry* entry = FindTableByCode(request.msgtype);
  // A code that names no table saves nothing.
  return entry == nullptr || entry->desc() == nullptr || gateway.UpsertsInOneStatement(*entry->desc());
}

int DispatchDelete(const CMessageRecord& request, CDbGateway& gateway) {
  std::unique_ptr<CTableRecord> record = RecordOf(request);
  if (!record) return 0;
  // The key is looked up after the delete, whatever it counted: a rule or trigger of the
  // table may have done away with it (a rule's own statement counts its own rows). A key
  // that had no row keeps its answer.
  gateway.DeleteByKey(*record);
  // A posted line deleted by itself takes the note of its posting with it.
  ForgetDeletedLine(gateway, *record);
  if (gateway.Get(*record) == 1) {
    throw UnwrittenRow(RowOfKey(*record) + " is still there: a rule or trigger of the table did away with its delete");
  }
  return 1;
}

std::string DeleteStatementText(const CMessageRecord& request) {
  std::unique_ptr<CTableRecord> record = RecordOf(request);
  if (!record) return std::string();
  const CTableRecord& r = *record;
  const TableDesc& desc = r.desc();
  std::string sql = "delete  from " + desc.name + " where ";
  for (int i = 0; i < desc.key_count; ++i) {
    const ColumnDesc& c = desc.columns[static_cast<size_t>(i)];
    sql += i == 0 ? " " : " and  ";
    sql += c.upper;
    switch (c.type) {
      case ColType::Text: sql += " = " + QuoteLiteral(r.*c.text, '\''); break;
      case ColType::Long: sql += " =  " + FormatInt(r.*c.whole); break;
      case ColType::Bool: sql += " =  " + FormatInt(r.*c.yesno); break;
      case ColType::Double: sql += " =  " + FormatFixed(r.*c.real, 10, 4); break;
    }
  }
  return sql;
}
