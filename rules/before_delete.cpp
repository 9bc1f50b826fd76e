#include "rules/before_delete.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "db/gateway.h"
#include "platform/text.h"
#include "rules/documents.h"
#include "rules/rule_support.h"
#include "rules/unpost.h"
#include "tables/record.h"
#include "tables/registry.h"

const CBeforeDelete kBeforeDelete;

namespace {

// What a rule checks first.
enum class Check : uint8_t {
  Stored,  // the row must be stored; the stored row then stands in the record
  None,    // the request's values are used as they come
};

// What becomes of reject when the delete may go ahead.
enum class Pass : uint8_t { EmptyReject, KeepReject };

// What the rule does once the check passed, after its document's rule (rules/documents.h)
// where the table is a document's header.
enum class Then : uint8_t {
  Nothing,
  CheckReferences,  // an account still named by balances or voucher lines stays
  StoredRow,        // the stored row of the key goes now; the delete handler then finds none
  Statements,       // the dependent rows go, statement by statement
};

// One delete of a table's rows: the table, and its condition, a fragment ending in "= "
// followed by a column's value, and optionally a second fragment and value.
struct Statement {
  const char* table;
  const char* fragment;
  const char* column;
  const char* fragment2;
  const char* column2;
};

constexpr Statement Delete(const char* table, const char* fragment, const char* column) {
  return {table, fragment, column, nullptr, nullptr};
}
constexpr Statement Delete(const char* table, const char* fragment, const char* column, const char* fragment2,
                           const char* column2) {
  return {table, fragment, column, fragment2, column2};
}

struct DeleteRule {
  const char* table;  // registry name; the code comes from the registry
  Check check;
  Pass pass;
  Then then;
  Statement statements[3];
};

constexpr Check S = Check::Stored;
constexpr Pass Empty = Pass::EmptyReject;
constexpr Pass Keep = Pass::KeepReject;

// The tables whose delete passes a rule of their own. The header of a document without
// one here is checked to be stored and keeps the request's reject.
const DeleteRule kRules[] = {
    // Documents that differ from that.
    {"ProductStructure", S, Empty, Then::Nothing, {}},
    // Office items and meetings go with their dependants whether or not they are stored;
    // the document deleted is the one that the request names.
    {"OAEverything", Check::None, Keep, Then::Statements,
     {Delete("OAActionOpinion", "where EveryCode = ", "EveryCode"),
      Delete("OAEverythingReader", "where EveryCode = ", "EveryCode"), Delete("Document", "where DocCode = ", "DocCode")}},
    {"OAMeeting", Check::None, Keep, Then::Nothing, {}},
    // Master rows: deleted once they are stored.
    {"Vendor", S, Empty, Then::Nothing, {}},
    {"VendorClass", S, Empty, Then::Nothing, {}},
    {"Customer", S, Empty, Then::Nothing, {}},
    {"CustomerClass", S, Empty, Then::Nothing, {}},
    {"Warehouse", S, Empty, Then::Nothing, {}},
    {"Department", S, Empty, Then::Nothing, {}},
    {"Person", S, Empty, Then::Nothing, {}},
    {"DistrictCode", S, Empty, Then::Nothing, {}},
    {"PurType", S, Empty, Then::Nothing, {}},
    {"SaleType", S, Empty, Then::Nothing, {}},
    {"PayCondition", S, Empty, Then::Nothing, {}},
    {"Shipping", S, Empty, Then::Nothing, {}},
    {"Expense", S, Keep, Then::Nothing, {}},
    // An item's properties of its own company only.
    {"Inventory", S, Empty, Then::Statements,
     {Delete("InventoryProp", "where InvCode = ", "InvCode", " and CompCode = ", "CompCode")}},
    {"InventoryClass", S, Empty, Then::Nothing, {}},
    {"BusType", S, Empty, Then::Nothing, {}},
    {"Period", S, Keep, Then::Nothing, {}},
    {"Exchange", S, Empty, Then::Nothing, {}},
    {"Company", S, Empty, Then::Nothing, {}},
    {"ProcessDef", S, Empty, Then::Nothing, {}},
    {"Account", S, Empty, Then::CheckReferences, {}},
    {"AccountLink", S, Keep, Then::StoredRow, {}},
    {"ACCheck", S, Empty, Then::Nothing, {}},
    {"ACVoucherType", S, Empty, Then::Nothing, {}},
    {"ACBank", S, Empty, Then::Nothing, {}},
    {"ACLocal", S, Empty, Then::Nothing, {}},
};

const DeleteRule* RuleOfTable(const char* table) {
  for (const DeleteRule& r : kRules) {
    if (std::strcmp(r.table, table) == 0) return &r;
  }
  return nullptr;
}

const DeleteRule* RuleOfCode(const std::string& code) { return RuleOfTableCode(kRules, code); }

// The condition of a delete, with the row's values.
std::string WhereText(const Statement& s, const CTableRecord& row) {
  std::string sql = s.fragment + Quoted(TextAt(row, s.column));
  if (s.fragment2 != nullptr) sql += s.fragment2 + Quoted(TextAt(row, s.column2));
  return sql;
}

// An account that balances of its company or voucher lines in vouchers of its company
// still name.
bool AccountInUse(const CTableRecord& account, CDbGateway& gateway) {
  const std::string& code = TextAt(account, "AccountCode");
  const std::string& company = TextAt(account, "CompCode");
  if (AnyRow(gateway, "select * from ACSum where AccountCode = " + Quoted(code) + " and CompCode = " + Quoted(company))) {
    return true;
  }
  return AnyRow(gateway,
                "select ACVouchers.* FROM ACVouchers INNER JOIN ACVoucher ON ACVouchers.ACVCode = ACVoucher.ACVCode "
                " where ACVoucher.CompCode  = " +
                    Quoted(company) + " and  ACVouchers.AccountCode  = " + Quoted(code));
}

// The rule of a table that is its own (`own`), its document's (`doc`) or both.
int RunRule(const DeleteRule* own, const Document* doc, CMessageRecord& request, const RuleContext& rules) {
  CDbGateway& gateway = rules.gateway;
  const TableDesc* desc = FindTableDesc(own != nullptr ? own->table : doc->header);
  if (desc == nullptr) return 1;  // not served: the table dispatcher answers it
  std::unique_ptr<CTableRecord> row = desc->make();
  row->FromText(request);
  const Check check = own != nullptr ? own->check : Check::Stored;
  if (check == Check::Stored && gateway.Get(*row) == 0) {
    request.reject = GBK_TEXT("记录不存在");
    return 0;
  }
  if (doc != nullptr) {
    switch (doc->on_delete) {
      case OnDelete::DeleteLines: DeleteLines(*doc, *row, gateway); break;
      case OnDelete::UnpostVerified:
        TextAt(*row, "Changer") = TextAt(*row, "Verifier");
        kUnpost.Unpost(*row, rules);
        break;
      case OnDelete::Unpost: kUnpost.Unpost(*row, rules); break;
    }
  }
  switch (own != nullptr ? own->then : Then::Nothing) {
    case Then::Nothing: break;
    case Then::CheckReferences:
      if (AccountInUse(*row, gateway)) {
        request.reject = GBK_TEXT("此记录已在系统中引用，不能删除");
        return 0;
      }
      break;
    case Then::StoredRow: DeleteRowsOfKey(desc->name.c_str(), *row, gateway); break;
    case Then::Statements:
      for (const Statement& s : own->statements) {
        if (s.table != nullptr) gateway.DeleteAll(s.table, WhereText(s, *row));
      }
      break;
  }
  if (own != nullptr && own->pass == Pass::EmptyReject) request.reject = " ";
  return 1;
}

}  // namespace

int CBeforeDelete::Dispatch(CMessageRecord& request, const RuleContext& rules) const {
  if (request.rexmit == "0") return 1;
  if (const Document* lines = DocumentOfLines(request.msgtype); lines != nullptr && lines->posting != nullptr) {
    // A posted line deleted by itself is taken back by its note first.
    std::unique_ptr<CTableRecord> line = FindTableDesc(lines->lines)->make();
    line->FromText(request);
    if (rules.gateway.Get(*line) == 1) TakeBackStoredLine(*lines, *line, rules);
    return 1;
  }
  const DeleteRule* own = RuleOfCode(request.msgtype);
  const Document* doc = DocumentOfHeader(request.msgtype);
  return own == nullptr && doc == nullptr ? 1 : RunRule(own, doc, request, rules);
}

bool CBeforeDelete::RefusesMissingRow(const char* table) {
  const DeleteRule* rule = RuleOfTable(table);
  if (rule != nullptr) return rule->check == Check::Stored;
  return DocumentNamed(table) != nullptr;
}
