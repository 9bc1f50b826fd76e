#include "rules/rule_runner.h"

#include "db/gateway.h"
#include "message/text_utils.h"
#include "platform/db/db.h"
#include "rules/after_write.h"
#include "rules/before_delete.h"
#include "tables/record.h"
#include "tables/registry.h"
#include "tables/schema.h"
#include "tables/system/Report2.h"

namespace {

using Rule = int (*)(CMessageRecord& request, CDbGateway& gateway, const SessionContext& session);

struct TableRule {
  const char* table;  // registry name; the code comes from the registry
  Rule rule;
};

// A table or column name taken from a request: letters, digits and underscores only, so
// that it can stand in a statement as an identifier.
bool IsPlainName(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// "sum": the total of column text3 of table text2 over the rows whose text4 equals text5,
// answered with four decimals in reject; the save itself is refused so nothing is stored.
int SumCommand(CMessageRecord& request, CDbGateway& gateway, const CReport2Record& command) {
  if (!IsPlainName(command.text2) || !IsPlainName(command.text3) || !IsPlainName(command.text4)) {
    request.reject = "sum: table and column names may hold only letters, digits and _";
    return 0;
  }
  plat::db::Database& db = gateway.database();
  const plat::db::Engine engine = db.engine();
  const std::string sql = "SELECT SUM(" + QuoteIdent(command.text3, engine) + ") FROM " +
                          QuoteIdent(command.text2, engine) + " WHERE " + QuoteIdent(command.text4, engine) +
                          " = ?";
  // Texts are stored with an empty one as a blank; the value is compared as stored.
  const std::string value = command.text5.empty() ? std::string(" ") : command.text5;
  auto rs = db.QueryBound(sql, {plat::db::Value::Text(value)}, plat::db::RecordsetType::ForwardOnly);
  const double total = rs->IsEOF() ? 0.0 : rs->GetValue(0).AsDouble();
  request.reject = FormatFixed(total, 0, 4);
  return 0;
}

// The period-end commands of the costing and reckoning area, compared exactly. Until that
// area is built, a save naming one of them is refused, so that no client takes a command
// that did not run for one that did.
const char* const kReckoningCommands[] = {
    "reckoning_N",      "reckoning_D",      "reckoning_C",        "reckoning_DC",      "reckoning_P",
    "reckoning_V",      "reckoning_Cus",    "reckoning_N_Back",   "reckoning_D_Back",  "reckoning_C_Back",
    "reckoning_DC_Back", "reckoning_P_Back", "reckoning_V_Back",  "reckoning_Cus_Back", "BookingBack",
    "YearBegin_N",      "YearBegin_D",      "YearBegin_C",        "YearBegin_DC",      "YearBegin_P",
    "YearBegin_V",      "YearBegin_Cus",    "ReorderACVCode",     "ReorderALKCode",    "ReorderABKCode",
    "DoCurrentStockMonth",
};

// The before-write rule of Report2: the command that text1 names runs first. A text that
// names no command lets the row be stored as it is.
int OnReckoning(CMessageRecord& request, CDbGateway& gateway, const SessionContext&) {
  CReport2Record command;
  command.FromText(request);
  if (command.text1 == "sum") return SumCommand(request, gateway, command);
  for (const char* name : kReckoningCommands) {
    if (command.text1 == name) {
      request.reject = "period-end command " + command.text1 + " is not available yet";
      return 0;
    }
  }
  return 1;
}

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
