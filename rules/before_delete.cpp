#include "rules/before_delete.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "db/gateway.h"
#include "platform/text.h"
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

// What the rule does once the check passed.
enum class Then : uint8_t {
  Nothing,
  CheckReferences,  // an account still named by balances or voucher lines stays
  Unpost,           // the document's un-posting reverses and deletes its lines
  UnpostByVerifier, // the same, the verifier mark (Changer) taken from Verifier first
  Statements,       // the dependent rows go, statement by statement
};

// One delete statement: a fragment ending in "= " followed by a column's value, and
// optionally a second fragment and value.
struct Statement {
  const char* fragment;
  const char* column;
  const char* fragment2;
  const char* column2;
};

constexpr Statement Delete(const char* fragment, const char* column) { return {fragment, column, nullptr, nullptr}; }
constexpr Statement Delete(const char* fragment, const char* column, const char* fragment2, const char* column2) {
  return {fragment, column, fragment2, column2};
}

struct DeleteRule {
  const char* table;  // registry name; the code comes from the registry
  Check check;
  Pass pass;
  Then then;
  Statement statements[4];
};

constexpr Check S = Check::Stored;
constexpr Pass Empty = Pass::EmptyReject;
constexpr Pass Keep = Pass::KeepReject;

// The tables whose delete passes a rule, in the order of their codes' list.
const DeleteRule kRules[] = {
    // Posted documents: un-posted first.
    {"RecordIn", S, Keep, Then::UnpostByVerifier, {}},
    {"RecordOut", S, Keep, Then::UnpostByVerifier, {}},
    {"SaleBill", S, Keep, Then::Unpost, {}},
    {"PurBill", S, Keep, Then::Unpost, {}},
    {"TransVouch", S, Keep, Then::Statements, {Delete("delete * from TransVouchs where TVCode = ", "TVCode")}},
    {"CheckVouch", S, Keep, Then::Statements, {Delete("delete * from CheckVouchs where CVCode = ", "CVCode")}},
    {"PurArrival", S, Keep, Then::Unpost, {}},
    {"WTArrival", S, Keep, Then::Unpost, {}},
    {"AssemVouch", S, Keep, Then::Statements, {Delete("delete * from AssemVouchs where ASVCode = ", "ASVCode")}},
    {"SaleForecast", S, Keep, Then::Statements, {Delete("delete * from SaleForecasts where SPCode = ", "SPCode")}},
    {"ExportDeclare", S, Keep, Then::Statements, {Delete("DELETE * FROM ExportDeclares WHERE EDCode = ", "EDCode")}},
    {"SaleDistribution", S, Keep, Then::Statements,
     {Delete("delete * from SaleDistributions where SDCode = ", "SDCode")}},
    {"SaleDispatch", S, Keep, Then::Unpost, {}},
    {"ManuIMR", S, Keep, Then::Statements, {Delete("delete * from ManuIMRs where MICode = ", "MICode")}},
    {"ManuCall", S, Keep, Then::Statements, {Delete("delete * from ManuCalls where MCCode = ", "MCCode")}},
    {"ManuReport", S, Keep, Then::Statements, {Delete("delete * from ManuReports where MRCode = ", "MRCode")}},
    {"RebatePur", S, Keep, Then::Statements, {Delete("delete * from RebatePurs where RPCode = ", "RPCode")}},
    {"RebateSale", S, Keep, Then::Statements, {Delete("delete * from RebateSales where RSCode = ", "RSCode")}},
    {"MovingFee", S, Keep, Then::Statements, {Delete("delete * from MovingFees where MFCode = ", "MFCode")}},
    {"ManuOrder", S, Keep, Then::Unpost, {}},
    {"ManuPlan", S, Keep, Then::Statements, {Delete("delete * from ManuPlans where MPCode = ", "MPCode")}},
    {"OverStockVouch", S, Keep, Then::Statements,
     {Delete("delete * from OverStockVouchs where OSVCode = ", "OSVCode")}},
    // A product's components of its own company only; another company's structure of the
    // same code keeps its rows.
    {"ProductStructure", S, Empty, Then::Statements,
     {Delete("delete * from ProductStructures where PSPCode = ", "PSPCode", " and CompCode = ", "CompCode")}},
    {"PurOrder", S, Keep, Then::Unpost, {}},
    {"WTOrder", S, Keep, Then::Unpost, {}},
    {"PurPlan", S, Keep, Then::Statements, {Delete("delete * from PurPlans where PPCode = ", "PPCode")}},
    {"PurQuote", S, Keep, Then::Statements, {Delete("delete * from PurQuotes where PQCode = ", "PQCode")}},
    {"ManuRMR", S, Keep, Then::Statements, {Delete("delete * from ManuRMRs where MRCode = ", "MRCode")}},
    {"SaleOrder", S, Keep, Then::Unpost, {}},
    {"SalePlan", S, Keep, Then::Statements, {Delete("delete * from SalePlans where SPCode = ", "SPCode")}},
    {"SaleQuote", S, Keep, Then::Statements, {Delete("delete * from SaleQuotes where SQCode = ", "SQCode")}},
    {"PriceChange", S, Keep, Then::Statements, {Delete("delete * from PriceChanges where PCCode = ", "PCCode")}},
    {"CRMSaleOpp", S, Keep, Then::Statements,
     {Delete("delete * from CRMSaleOpps where OppCode = ", "OppCode"),
      Delete("delete * from CRMSaleOppt where OppCode = ", "OppCode")}},
    {"CRMServiceOpp", S, Keep, Then::Statements,
     {Delete("delete * from CRMServiceOpps where OppCode = ", "OppCode"),
      Delete("delete * from CRMServiceOppt where OppCode = ", "OppCode")}},
    {"CRMFeedback", S, Keep, Then::Statements,
     {Delete("delete * from CRMFeedbacks where FeedCode = ", "FeedCode"),
      Delete("delete * from CRMFeedbackt where FeedCode = ", "FeedCode")}},
    {"CRMContact", S, Keep, Then::Statements, {Delete("delete * from CRMContacts where ContCode = ", "ContCode")}},
    {"CRMSaleHistory", S, Keep, Then::Statements,
     {Delete("delete * from CRMSaleHistorys where HistCode = ", "HistCode")}},
    {"ShippingInfo", S, Keep, Then::Statements,
     {Delete("delete * from ShippingInfos where ShipInfoCode = ", "ShipInfoCode")}},
    {"Material", S, Keep, Then::Statements, {Delete("delete * from Materials where MatCode = ", "MatCode")}},
    {"WTMaterial", S, Keep, Then::Statements, {Delete("delete * from WTMaterials where WMCode = ", "WMCode")}},
    {"ManuTotal", S, Keep, Then::Statements, {Delete("delete * from ManuTotals where MTCode = ", "MTCode")}},
    {"ManuStore", S, Keep, Then::Unpost, {}},
    {"QualityCheck", S, Keep, Then::Unpost, {}},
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
     {Delete("delete * from InventoryProp where InvCode = ", "InvCode", " and CompCode = ", "CompCode")}},
    {"InventoryClass", S, Empty, Then::Nothing, {}},
    {"BusType", S, Empty, Then::Nothing, {}},
    {"Period", S, Keep, Then::Nothing, {}},
    {"Exchange", S, Empty, Then::Nothing, {}},
    {"Company", S, Empty, Then::Nothing, {}},
    {"ProcessDef", S, Empty, Then::Nothing, {}},
    {"SaleMoney", S, Keep, Then::Unpost, {}},
    {"PurMoney", S, Keep, Then::Unpost, {}},
    {"PurPayable", S, Keep, Then::Statements, {Delete("delete * from PurPayables where PPCode = ", "PPCode")}},
    {"SaleReceivable", S, Keep, Then::Statements,
     {Delete("delete * from SaleReceivables where SRCode = ", "SRCode")}},
    {"ACVoucher", S, Keep, Then::Statements, {Delete("delete * from ACVouchers where ACVCode = ", "ACVCode")}},
    {"ACBankKeeping", S, Keep, Then::Unpost, {}},
    {"ACLocalKeeping", S, Keep, Then::Unpost, {}},
    {"Account", S, Empty, Then::CheckReferences, {}},
    {"AccountLink", S, Keep, Then::Statements,
     {Delete("delete * from AccountLink where AccountCode = ", "AccountCode", " and CompCode = ", "CompCode")}},
    {"ACCheck", S, Empty, Then::Nothing, {}},
    {"ACVoucherType", S, Empty, Then::Nothing, {}},
    {"ACBank", S, Empty, Then::Nothing, {}},
    {"ACLocal", S, Empty, Then::Nothing, {}},
    // Office items and meetings go with their dependants whether or not they are stored;
    // the document deleted is the one that the request names.
    {"OAEverything", Check::None, Keep, Then::Statements,
     {Delete("delete * from OAEverythings where EveryCode = ", "EveryCode"),
      Delete("delete * from OAActionOpinion where EveryCode = ", "EveryCode"),
      Delete("delete * from OAEverythingReader where EveryCode = ", "EveryCode"),
      Delete("delete * from Document where DocCode = ", "DocCode")}},
    {"OAMeeting", Check::None, Keep, Then::Statements,
     {Delete("delete * from OAMeetings where MeetingCode = ", "MeetingCode")}},
    {"SalePost", S, Keep, Then::Unpost, {}},
};

const DeleteRule* RuleOfTable(const char* table) {
  for (const DeleteRule& r : kRules) {
    if (std::strcmp(r.table, table) == 0) return &r;
  }
  return nullptr;
}

const DeleteRule* RuleOfCode(const std::string& code) { return RuleOfTableCode(kRules, code); }

std::string StatementText(const Statement& s, const CTableRecord& row) {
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

int RunRule(const DeleteRule& rule, CMessageRecord& request, const RuleContext& rules) {
  CDbGateway& gateway = rules.gateway;
  const TableDesc* desc = FindTableDesc(rule.table);
  if (desc == nullptr) return 1;  // not served: the table dispatcher answers it
  std::unique_ptr<CTableRecord> row = desc->make();
  row->FromText(request);
  if (rule.check == Check::Stored && gateway.Get(*row) == 0) {
    request.reject = GBK_TEXT("记录不存在");
    return 0;
  }
  switch (rule.then) {
    case Then::Nothing: break;
    case Then::CheckReferences:
      if (AccountInUse(*row, gateway)) {
        request.reject = GBK_TEXT("此记录已在系统中引用，不能删除");
        return 0;
      }
      break;
    case Then::UnpostByVerifier:
      TextAt(*row, "Changer") = TextAt(*row, "Verifier");
      kUnpost.Unpost(*row, rules);
      break;
    case Then::Unpost: kUnpost.Unpost(*row, rules); break;
    case Then::Statements:
      for (const Statement& s : rule.statements) {
        if (s.fragment != nullptr) gateway.ExecuteSql(StatementText(s, *row));
      }
      break;
  }
  if (rule.pass == Pass::EmptyReject) request.reject = " ";
  return 1;
}

}  // namespace

int CBeforeDelete::Dispatch(CMessageRecord& request, const RuleContext& rules) const {
  if (request.rexmit == "0") return 1;
  const DeleteRule* rule = RuleOfCode(request.msgtype);
  return rule == nullptr ? 1 : RunRule(*rule, request, rules);
}

bool CBeforeDelete::RefusesMissingRow(const char* table) {
  const DeleteRule* rule = RuleOfTable(table);
  return rule != nullptr && rule->check == Check::Stored;
}
