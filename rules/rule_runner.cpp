#include "rules/rule_runner.h"

#include "db/gateway.h"
#include "message/text_utils.h"
#include "rules/after_write.h"
#include "rules/before_delete.h"
#include "rules/reckoning.h"
#include "tables/record.h"
#include "tables/registry.h"

namespace {

using Rule = int (*)(CMessageRecord& request, CDbGateway& gateway, const SessionContext& session);

struct TableRule {
  const char* table;  // registry name; the code comes from the registry
  Rule rule;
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

int RunAfterWriteHooks(CMessageRecord& request, CDbGateway& gateway, const SessionContext&) {
  return kAfterWrite.Dispatch(request, gateway);
}

int RunBeforeDeleteHooks(CMessageRecord& request, CDbGateway& gateway, const SessionContext&) {
  return kBeforeDelete.Dispatch(request, gateway);
}

bool RefusesDeleteOfMissingRow(const char* table) { return CBeforeDelete::RefusesMissingRow(table); }
