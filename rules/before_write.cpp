#include "rules/before_write.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "db/gateway.h"
#include "message/text_utils.h"
#include "platform/text.h"
#include "rules/costing.h"
#include "rules/reckoning.h"
#include "rules/rule_support.h"
#include "rules/unpost.h"
#include "tables/collaboration/OAMeeting.h"
#include "tables/purchasing/PurBill.h"
#include "tables/record.h"
#include "tables/registry.h"
#include "tables/sales/SaleDispatchs.h"
#include "tables/sales/SalePost.h"
#include "tables/stockdocs/RecordIn.h"
#include "tables/stockdocs/RecordOut.h"
#include "tables/workflow/OAEverything.h"
#include "tables/workflow/OAEverythingDone.h"
#include "tables/workflow/OAEverythingReader.h"
#include "tables/workflow/OAEvents.h"
#include "tables/workflow/OAListToDo.h"

const CBeforeWrite kBeforeWrite;

namespace {

using Hook = int (CBeforeWrite::*)(CMessageRecord& request, const RuleContext& rules) const;

// What a rule does with the record that the request carries.
enum class Then : uint8_t {
  Statements,  // the stored lines (or the stored row) go, statement by statement
  Unpost,      // the document's un-posting reverses and deletes its stored lines
  Hook,        // a hook of its own
};

// What an un-posting rule checks of the header first.
enum class Test : uint8_t {
  None,
  TrimmedCode,       // the code is trimmed; shorter than two bytes refuses the write
  NotReturned,       // only a header whose RetFlag is 0 is un-posted
  VouchTypeDeletes,  // VouchType "03" or "06": the lines go without any reversal
};

// One piece of a delete statement: a fragment ending in "= " and the column whose value
// follows it.
struct Part {
  const char* fragment;
  const char* column;
};

// A delete statement of up to four pieces joined in order.
struct Statement {
  Part parts[4];
};

struct WriteRule {
  const char* table;  // registry name; the code comes from the registry
  Then then;
  Test test;
  Hook hook;
  Statement statements[2];
};

// The lines of a document, by the header's code (two line tables for some documents).
WriteRule Lines(const char* table, const char* fragment, const char* column) {
  return {table, Then::Statements, Test::None, nullptr, {{{{fragment, column}}}, {}}};
}
WriteRule Lines(const char* table, const char* fragment, const char* fragment2, const char* column) {
  return {table, Then::Statements, Test::None, nullptr, {{{{fragment, column}}}, {{{fragment2, column}}}}};
}
// The stored row of the key that the written row holds.
WriteRule Row(const char* table, Part a, Part b, Part c = {}, Part d = {}) {
  return {table, Then::Statements, Test::None, nullptr, {{{a, b, c, d}}, {}}};
}
WriteRule Unposted(const char* table, Test test = Test::None) {
  return {table, Then::Unpost, test, nullptr, {}};
}
WriteRule Hooked(const char* table, Hook hook) { return {table, Then::Hook, Test::None, hook, {}}; }

// The tables whose writes pass a rule.
const WriteRule kRules[] = {
    Hooked("RecordIn", &CBeforeWrite::OnRecordIn),
    Hooked("Report2", &CBeforeWrite::OnReckoning),
    Unposted("RecordOut", Test::TrimmedCode),
    Lines("TransVouch", "delete * from TransVouchs where TVCode = ", "TVCode"),
    Lines("CheckVouch", "delete * from CheckVouchs where CVCode = ", "CVCode"),
    Unposted("PurArrival"),
    Unposted("WTArrival"),
    Lines("AssemVouch", "delete * from AssemVouchs where ASVCode = ", "ASVCode"),
    Unposted("SaleDispatch"),
    Hooked("SaleDispatchs", &CBeforeWrite::OnSaleDispatchs),
    Unposted("SalePost", Test::NotReturned),
    Lines("ManuIMR", "delete * from ManuIMRs where MICode = ", "MICode"),
    Lines("ManuCall", "delete * from ManuCalls where MCCode = ", "MCCode"),
    Lines("RebatePur", "delete * from RebatePurs where RPCode = ", "RPCode"),
    Lines("RebateSale", "delete * from RebateSales where RSCode = ", "RSCode"),
    Lines("MovingFee", "delete * from MovingFees where MFCode = ", "MFCode"),
    Lines("ManuReport", "delete * from ManuReports where MRCode = ", "MRCode"),
    Unposted("ManuOrder"),
    Lines("ManuPlan", "delete * from ManuPlans where MPCode = ", "MPCode"),
    Lines("OverStockVouch", "delete * from OverStockVouchs where OSVCode = ", "OSVCode"),
    // A product's components of its own company only: another company's structure of the
    // same code keeps its rows, which the lines written after the header would not restore.
    Row("ProductStructure", {"delete * from ProductStructures where PSPCode = ", "PSPCode"},
        {" and CompCode = ", "CompCode"}),
    Unposted("PurBill", Test::VouchTypeDeletes),
    Unposted("PurOrder"),
    Unposted("WTOrder"),
    Lines("PurPlan", "delete * from PurPlans where PPCode = ", "PPCode"),
    Lines("PurQuote", "delete * from PurQuotes where PQCode = ", "PQCode"),
    Lines("ManuRMR", "delete * from ManuRMRs where MRCode = ", "MRCode"),
    Unposted("SaleBill"),
    Unposted("SaleOrder"),
    Lines("SalePlan", "delete * from SalePlans where SPCode = ", "SPCode"),
    Lines("SaleQuote", "delete * from SaleQuotes where SQCode = ", "SQCode"),
    Lines("PriceChange", "delete * from PriceChanges where PCCode = ", "PCCode"),
    Lines("CRMSaleOpp", "delete * from CRMSaleOpps where OppCode = ", "delete * from CRMSaleOppt where OppCode = ",
          "OppCode"),
    Lines("CRMServiceOpp", "delete * from CRMServiceOpps where OppCode = ",
          "delete * from CRMServiceOppt where OppCode = ", "OppCode"),
    Lines("CRMFeedback", "delete * from CRMFeedbacks where FeedCode = ",
          "delete * from CRMFeedbackt where FeedCode = ", "FeedCode"),
    Lines("CRMContact", "delete * from CRMContacts where ContCode = ", "ContCode"),
    Lines("CRMSaleHistory", "delete * from CRMSaleHistorys where HistCode = ", "HistCode"),
    Lines("ShippingInfo", "delete * from ShippingInfos where ShipInfoCode = ", "ShipInfoCode"),
    Lines("Material", "delete * from Materials where MatCode = ", "MatCode"),
    Lines("WTMaterial", "delete * from WTMaterials where WMCode = ", "WMCode"),
    Lines("ManuTotal", "delete * from ManuTotals where MTCode = ", "MTCode"),
    Unposted("ManuStore"),
    Unposted("QualityCheck"),
    Unposted("SaleMoney"),
    Unposted("PurMoney"),
    Lines("PurPayable", "delete * from PurPayables where PPCode = ", "PPCode"),
    Lines("SaleReceivable", "delete * from SaleReceivables where SRCode = ", "SRCode"),
    Row("ACBankMoney", {"delete * from ACBankMoney where BankCode = ", "BankCode"}, {" and ExchName = ", "ExchName"},
        {" and CompCode = ", "CompCode"}, {" and BankAccount = ", "BankAccount"}),
    Row("ACLocalMoney", {"delete * from ACLocalMoney where LocalCode = ", "LocalCode"},
        {" and ExchName = ", "ExchName"}, {" and CompCode = ", "CompCode"}),
    Unposted("ACBankKeeping"),
    Unposted("ACLocalKeeping"),
    Row("Account", {"delete * from Account where AccountCode = ", "AccountCode"}, {" and CompCode = ", "CompCode"}),
    Row("AccountLink", {"delete * from AccountLink where AccountCode = ", "AccountCode"},
        {" and CompCode = ", "CompCode"}),
    Row("ACCheck", {"delete * from ACCheck where CheckCode = ", "CheckCode"}, {" and CompCode = ", "CompCode"}),
    Row("ACVoucherType", {"delete * from ACVoucherType where ACVType = ", "ACVType"},
        {" and CompCode = ", "CompCode"}),
    Lines("ACVoucher", "delete * from ACVouchers where ACVCode = ", "ACVCode"),
    Row("ACBank", {"delete * from ACBank where BankCode = ", "BankCode"}, {" and CompCode = ", "CompCode"}),
    Row("ACLocal", {"delete * from ACLocal where LocalCode = ", "LocalCode"}, {" and CompCode = ", "CompCode"}),
    Hooked("OAEverythingReader", &CBeforeWrite::OnOAEverythingReader),
    Hooked("OAEverything", &CBeforeWrite::OnOAEverything),
    Lines("OAMeeting", "delete * from OAMeetings where MeetingCode = ", "MeetingCode"),
    Hooked("OAListToDo", &CBeforeWrite::OnOAListToDo),
};

const WriteRule* RuleOfCode(const std::string& code) { return RuleOfTableCode(kRules, code); }

std::unique_ptr<CTableRecord> RecordOf(const char* table, const CMessageRecord& request) {
  const TableDesc* desc = FindTableDesc(table);
  if (desc == nullptr) throw std::logic_error(std::string("undescribed table ") + table);
  std::unique_ptr<CTableRecord> record = desc->make();
  record->FromText(request);
  return record;
}

std::string StatementText(const Statement& s, const CTableRecord& row) {
  std::string sql;
  for (const Part& p : s.parts) {
    if (p.fragment != nullptr) sql += p.fragment + Quoted(TextAt(row, p.column));
  }
  return sql;
}

// The text without the white space (blanks, tabs, line ends) at either end.
std::string Trimmed(const std::string& text) {
  static const char kSpace[] = " \t\r\n\v\f";
  const size_t first = text.find_first_not_of(kSpace);
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

int Unpost(const WriteRule& rule, const CMessageRecord& request, const RuleContext& rules) {
  CDbGateway& gateway = rules.gateway;
  std::unique_ptr<CTableRecord> header = RecordOf(rule.table, request);
  switch (rule.test) {
    case Test::None: break;
    case Test::TrimmedCode: {
      std::string& code = static_cast<CRecordOutRecord&>(*header).ROCode;
      code = Trimmed(code);
      if (code.size() < 2) return 0;
      break;
    }
    case Test::NotReturned:
      if (static_cast<const CSalePostRecord&>(*header).RetFlag != 0) return 1;
      break;
    case Test::VouchTypeDeletes: {
      const auto& bill = static_cast<const CPurBillRecord&>(*header);
      if (bill.VouchType == "03" || bill.VouchType == "06") {
        gateway.ExecuteSql("delete * from PurBills where PBCode = " + Quoted(bill.PBCode));
        return 1;
      }
      break;
    }
  }
  kUnpost.Unpost(*header, rules);
  return 1;
}

// ---- The office poll ----------------------------------------------------------------

// A value of the poll's statements: between double quotes, every double quote doubled;
// an empty value stands as the blank that the tables store for it.
std::string PollValue(const std::string& value) {
  const std::string quoted = Quoted(value);
  return quoted.substr(1, quoted.size() - 2);
}

long RowCount(CDbGateway& gateway, const std::string& jet_select) {
  long n = 0;
  for (auto rs = gateway.OpenQuery(jet_select); !rs->IsEOF(); rs->MoveNext()) ++n;
  return n;
}

std::string PollAnswer(const std::string& keyword, const CRecordInRecord& poll, CDbGateway& gateway) {
  if (keyword == "Find_Email") {
    const bool any = AnyRow(gateway, std::string("SELECT * FROM OAListToDo ") + " WHERE ReaderID = " +
                                         PollValue(poll.Maker) + " AND Type  = 'Email' " + " ORDER BY EveryCode");
    return any ? "have new Emails" : "no Email";
  }
  if (keyword == "Find_Doc") {
    const bool any = AnyRow(gateway, std::string("SELECT * FROM OAListToDo ") + " WHERE ReaderID = " +
                                         PollValue(poll.Maker) + " AND Type  LIKE '*DOC*' " + " ORDER BY EveryCode");
    return any ? "have new documents" : "no document";
  }
  // Bulletins: company-wide ones (scope character 1) or the reader's department's
  // (character 2), against the reader's bulletin rows of that scope.
  std::string bulletins;
  const char* steps = nullptr;
  if (poll.RdType == "\x01") {
    bulletins = std::string(" AND MakerCode  = '*' ");
    steps = " AND Steps  = 1 ";
  } else if (poll.RdType == "\x02") {
    bulletins = " AND MakerCode  =  " + PollValue(poll.DepCode);
    steps = " AND Steps  = 2 ";
  } else {
    return "no bulletin";
  }
  const long published = RowCount(gateway, std::string("SELECT * FROM OAEverything ") + " WHERE Type  = 'BUL' " +
                                               bulletins + " ORDER BY EveryCode");
  const long read = RowCount(gateway, std::string("SELECT * FROM OAEverythingReader ") + " WHERE Type  = 'BUL' " +
                                          steps + " AND ReaderID  =  " + PollValue(poll.Maker) + " ORDER BY EveryCode");
  return published > read ? "have new bulletins" : "no bulletin";
}

// ---- Office items --------------------------------------------------------------------

bool IsDocumentType(const std::string& type) {
  return type == "DOC" || type == "DOCMoney" || type == "DOCLeave" || type == "DOCEve" || type == "DOCMotor";
}

COAEverythingRecord ItemOf(const std::string& code, CDbGateway& gateway) {
  COAEverythingRecord item;
  item.EveryCode = code;
  gateway.Get(item);
  return item;
}

// The to-do row of a reader that a fan-out writes, before its reader columns.
COAListToDoRecord ToDoOf(const COAEverythingReaderRecord& routing, const COAEverythingRecord& item) {
  COAListToDoRecord todo;
  todo.EveryCode = routing.EveryCode;
  todo.Title = item.Title;
  todo.MakerID = item.MakerID;
  todo.MakerCode = item.MakerCode;
  todo.MakerName = item.MakerName;
  todo.CompCode = routing.CompCode;
  return todo;
}

}  // namespace

int CBeforeWrite::Dispatch(CMessageRecord& request, const RuleContext& rules) const {
  if (request.rexmit == "0") return 1;
  CDbGateway& gateway = rules.gateway;
  const WriteRule* rule = RuleOfCode(request.msgtype);
  if (rule == nullptr) return 1;
  switch (rule->then) {
    case Then::Statements: {
      std::unique_ptr<CTableRecord> row = RecordOf(rule->table, request);
      for (const Statement& s : rule->statements) {
        if (s.parts[0].fragment != nullptr) gateway.ExecuteSql(StatementText(s, *row));
      }
      return 1;
    }
    case Then::Unpost: return Unpost(*rule, request, rules);
    case Then::Hook: return (this->*rule->hook)(request, rules);
  }
  return 1;
}

bool CBeforeWrite::HasRule(const std::string& code) { return RuleOfCode(code) != nullptr; }

int CBeforeWrite::OnRecordIn(CMessageRecord& request, const RuleContext& rules) const {
  CDbGateway& gateway = rules.gateway;
  CRecordInRecord receipt;
  receipt.FromText(request);
  receipt.RICode = Trimmed(receipt.RICode);
  if (receipt.RICode.size() < 2) return 0;
  if (receipt.RICode != "Find_Email" && receipt.RICode != "Find_Doc" && receipt.RICode != "Find_Bul") {
    kUnpost.UnpostRecordIn(receipt, rules);
    return 1;
  }
  request.reject = PollAnswer(receipt.RICode, receipt, gateway);
  return 0;
}

int CBeforeWrite::OnSaleDispatchs(CMessageRecord& request, const RuleContext& rules) const {
  CSaleDispatchsRecord line;
  line.FromText(request);
  if (line.Batch1 == "FIFO") {
    theCostLayers.QuoteFifoCost(line, rules);
    line.ToText(request);
  } else if (line.Batch1 == "FILO") {
    theCostLayers.QuoteFiloCost(line, rules);
    line.ToText(request);
  }
  return 1;
}

void CBeforeWrite::AddOAEvent(const COAListToDoRecord& todo, CDbGateway& gateway) const {
  COAEventsRecord event;
  event.EveryCode = todo.EveryCode;
  event.ReceiverID = todo.ReaderID;
  event.Steps = todo.Steps;
  event.Type = todo.Type;
  event.Subject = todo.Subject;
  event.Title = todo.Title;
  event.SenderID = todo.MakerID;
  event.SenderName = todo.MakerName;
  event.SenderCompCode = todo.CompCode;
  event.ReceiverName = todo.ReaderName;
  event.ReceiverDepCode = "*";
  event.ReceiverCompCode = "*";
  event.EnterDate = TodayDashed();
  event.CompCode = todo.CompCode;
  gateway.Upsert(event);
}

int CBeforeWrite::OnOAListToDo(CMessageRecord& request, const RuleContext& rules) const {
  CDbGateway& gateway = rules.gateway;
  COAListToDoRecord todo;
  todo.FromText(request);
  AddOAEvent(todo, gateway);
  return 1;
}

int CBeforeWrite::OnOAEverything(CMessageRecord& request, const RuleContext& rules) const {
  CDbGateway& gateway = rules.gateway;
  COAEverythingRecord item;
  item.FromText(request);
  gateway.ExecuteSql("delete * from OAEverythings where EveryCode = " + Quoted(item.EveryCode));
  if (item.Type == "BUL") {
    // "*" in MakerCode addresses the whole company, a department code that department.
    const bool company_wide = item.MakerCode == "*";
    COAEventsRecord event;
    event.EveryCode = item.EveryCode;
    event.ReceiverID = "*";
    event.Steps = 1;
    event.Type = item.Type;
    event.Subject = item.Subject;
    event.Title = item.Title;
    event.SenderID = item.MakerID;
    event.SenderName = item.MakerName;
    event.SenderCompCode = item.CompCode;
    event.ReceiverDepCode = company_wide ? std::string("*") : item.MakerCode;
    event.ReceiverCompCode = company_wide ? item.CompCode : std::string("*");
    event.EnterDate = TodayDashed();
    gateway.Upsert(event);
  }
  return 1;
}

int CBeforeWrite::OnOAEverythingReader(CMessageRecord& request, const RuleContext& rules) const {
  CDbGateway& gateway = rules.gateway;
  COAEverythingReaderRecord routing;
  routing.FromText(request);
  std::string readers = routing.ReaderName;
  const std::string type = routing.Type;

  if (type == "Email") {
    if (routing.Status != "0") return 1;
    while (!readers.empty()) {
      std::string entry = NextToken(readers, ";");
      routing.ReaderID = NextToken(entry, ",");
      routing.ReaderCode = NextToken(entry, ",");
      routing.ReaderName = NextToken(entry, ",");
      gateway.Upsert(routing);
      COAListToDoRecord todo = ToDoOf(routing, ItemOf(routing.EveryCode, gateway));
      todo.ReaderID = routing.ReaderID;
      todo.Steps = routing.Steps;
      todo.Type = "Email";
      todo.ReaderCode = routing.ReaderCode;
      todo.ReaderName = routing.ReaderName;
      todo.Status = GBK_TEXT("未读");
      gateway.Upsert(todo);
      AddOAEvent(todo, gateway);
    }
    return 0;
  }

  if (IsDocumentType(type)) {
    if (routing.Status != "0") return 1;
    // One approval step per reader, in the order of the list; the first step's reader
    // gets the to-do row and the event.
    int32_t step = 1;
    while (!readers.empty()) {
      std::string entry = NextToken(readers, ";");
      routing.ReaderID = NextToken(entry, ",");
      routing.ReaderName = NextToken(entry, "[");
      routing.Action = NextToken(entry, "]");
      routing.Steps = step;
      gateway.Upsert(routing);
      if (step == 1) {
        COAListToDoRecord todo = ToDoOf(routing, ItemOf(routing.EveryCode, gateway));
        todo.ReaderID = routing.ReaderID;
        todo.Steps = 1;
        todo.Type = type;
        todo.ReaderCode = routing.ReaderCode;
        todo.ReaderName = routing.ReaderName;
        todo.Status = GBK_TEXT("未审");
        gateway.Upsert(todo);
        AddOAEvent(todo, gateway);
      }
      ++step;
    }
    COAEverythingRecord item = ItemOf(routing.EveryCode, gateway);
    item.CurrentStep = 1;
    item.TotalSteps = step - 1;
    gateway.Upsert(item);
    COAEverythingDoneRecord done;
    done.EveryCode = routing.EveryCode;
    done.ReaderID = "1";
    done.CompCode = routing.CompCode;
    done.MakerID = item.MakerID;
    done.Title = item.Title;
    done.Type = type;
    done.Status = GBK_TEXT("审批中");
    gateway.Upsert(done);
    return 0;
  }

  if (type == "Meeting") {
    COAMeetingRecord meeting;
    meeting.MeetingCode = routing.EveryCode;
    gateway.Get(meeting);
    COAListToDoRecord todo;
    todo.EveryCode = routing.EveryCode;
    todo.Steps = routing.Steps;
    todo.Title = meeting.Subject;
    todo.Type = "Meeting";
    todo.MakerID = meeting.MakerID;
    todo.MakerName = meeting.MakerName;
    todo.Status = GBK_TEXT("未读");
    todo.CompCode = routing.CompCode;
    while (!readers.empty()) {
      std::string entry = NextToken(readers, ";");
      todo.ReaderID = NextToken(entry, ",");
      todo.ReaderCode = NextToken(entry, ",");
      todo.ReaderName = NextToken(entry, ",");
      gateway.Upsert(todo);
      AddOAEvent(todo, gateway);
    }
    return 0;
  }
  return 1;
}

int CBeforeWrite::OnReckoning(CMessageRecord& request, const RuleContext& rules) const {
  return ::OnReckoning(request, rules);
}
