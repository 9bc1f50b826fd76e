#include "rules/rule_runner.h"

#include <cstring>
#include <memory>

#include "db/gateway.h"
#include "message/text_utils.h"
#include "platform/text.h"
#include "rules/reckoning.h"
#include "tables/record.h"
#include "tables/registry.h"

namespace {

using Rule = int (*)(CMessageRecord& request, CDbGateway& gateway, const SessionContext& session);

struct TableRule {
  const char* table;  // registry name; the code comes from the registry
  Rule rule;
};

// Refuses the delete of a row that does not exist.
int RowExists(CMessageRecord& request, CDbGateway& gateway, const SessionContext&) {
  const TableEntry* e = FindTableByCode(request.msgtype);
  if (e == nullptr || e->desc() == nullptr) return 1;
  std::unique_ptr<CTableRecord> record = e->desc()->make();
  record->FromText(request);
  if (gateway.Get(*record) == 1) return 1;
  request.reject = GBK_TEXT("记录不存在");
  return 0;
}

// Master tables whose delete first checks that the row is there. A table whose delete
// does more lists RowExists first and its own rule after it: the rules of a table run in
// turn and the first that refuses ends the delete.
const TableRule kBeforeDelete[] = {
    {"BusType", RowExists},      {"Company", RowExists},       {"Customer", RowExists},
    {"CustomerClass", RowExists}, {"Department", RowExists},   {"DistrictCode", RowExists},
    {"Expense", RowExists},      {"Inventory", RowExists},     {"InventoryClass", RowExists},
    {"PayCondition", RowExists}, {"Person", RowExists},        {"Shipping", RowExists},
    {"Vendor", RowExists},       {"VendorClass", RowExists},   {"Warehouse", RowExists},
    {"ProcessDef", RowExists},   {"PurType", RowExists},
};

const TableRule kBeforeWrite[] = {
    {"Report2", OnReckoning},
};

template <size_t N>
int Run(const TableRule (&rules)[N], CMessageRecord& request, CDbGateway& gateway,
        const SessionContext& session) {
  if (request.rexmit == "0") return 1;
  for (const TableRule& r : rules) {
    const TableEntry* e = FindTableByName(r.table);
    if (e != nullptr && request.msgtype == e->code && r.rule(request, gateway, session) == 0) return 0;
  }
  return 1;
}

}  // namespace

int RunBeforeWriteHooks(CMessageRecord& request, CDbGateway& gateway, const SessionContext& session) {
  return Run(kBeforeWrite, request, gateway, session);
}

int RunAfterWriteHooks(CMessageRecord& request, CDbGateway&, const SessionContext&) {
  (void)request;
  return 1;
}

int RunBeforeDeleteHooks(CMessageRecord& request, CDbGateway& gateway, const SessionContext& session) {
  return Run(kBeforeDelete, request, gateway, session);
}

bool RefusesDeleteOfMissingRow(const char* table) {
  for (const TableRule& r : kBeforeDelete) {
    if (r.rule == RowExists && std::strcmp(r.table, table) == 0) return true;
  }
  return false;
}
