#include "rules/before_write.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "db/gateway.h"
#include "message/text_utils.h"
#include "platform/text.h"
#include "rules/costing.h"
#include "rules/documents.h"
#include "rules/layer_takes.h"
#include "rules/line_bookings.h"
#include "rules/posting_kinds.h"
#include "rules/reckoning.h"
#include "rules/rule_support.h"
#include "rules/unpost.h"
#include "tables/collaboration/OAMeeting.h"
#include "tables/record.h"
#include "tables/registry.h"
#include "tables/sales/SaleDispatchs.h"
#include "tables/sales/SalePost.h"
#include "tables/stockdocs/RecordIn.h"
#include "tables/stockdocs/RecordIns.h"
#include "tables/workflow/OAEverything.h"
#include "tables/workflow/OAEverythingDone.h"
#include "tables/workflow/OAEverythingReader.h"
#include "tables/workflow/OAEvents.h"
#include "tables/workflow/OAListToDo.h"

const CBeforeWrite kBeforeWrite;

namespace {

using Hook = int (CBeforeWrite::*)(CMessageRecord& request, const RuleContext& rules) const;

// The rule of a table that is not (only) its document's.
struct WriteRule {
  const char* table;  // registry name; the code comes from the registry
  Hook hook;          // nullptr: the stored row of the written key goes
};

// A master row written again: its stored row goes first.
WriteRule StoredRow(const char* table) { return {table, nullptr}; }
WriteRule Hooked(const char* table, Hook hook) { return {table, hook}; }

// The tables whose writes pass a rule of their own. A document's rule (rules/documents.h)
// runs first; of the documents, only the office item has one of its own besides.
const WriteRule kRules[] = {
    Hooked("Report2", &CBeforeWrite::OnReckoning),
    Hooked("SaleDispatchs", &CBeforeWrite::OnSaleDispatchs),
    Hooked("OAEverythingReader", &CBeforeWrite::OnOAEverythingReader),
    Hooked("OAEverything", &CBeforeWrite::OnOAEverything),
    Hooked("OAListToDo", &CBeforeWrite::OnOAListToDo),
    StoredRow("ACBankMoney"),
    StoredRow("ACLocalMoney"),
    StoredRow("Account"),
    StoredRow("AccountLink"),
    StoredRow("ACCheck"),
    StoredRow("ACVoucherType"),
    StoredRow("ACBank"),
    StoredRow("ACLocal"),
};

const WriteRule* RuleOfCode(const std::string& code) { return RuleOfTableCode(kRules, code); }

// The document whose header the code names, when writing its header passes a rule.
const Document* DocumentOfCode(const std::string& code) {
  const Document* doc = DocumentOfHeader(code);
  return doc != nullptr && doc->on_write != OnWrite::KeepLines ? doc : nullptr;
}

std::unique_ptr<CTableRecord> RecordOf(const char* table, const CMessageRecord& request) {
  const TableDesc* desc = FindTableDesc(table);
  if (desc == nullptr) throw std::logic_error(std::string("undescribed table ") + table);
  std::unique_ptr<CTableRecord> record = desc->make();
  record->FromText(request);
  return record;
}

// The text without the white space (blanks, tabs, line ends) at either end.
std::string Trimmed(const std::string& text) {
  static const char kSpace[] = " \t\r\n\v\f";
  const size_t first = text.find_first_not_of(kSpace);
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

std::string PollAnswer(const std::string& keyword, const CRecordInRecord& poll, CDbGateway& gateway);

// The document whose posted lines the code names, or nullptr.
const Document* PostedLinesOf(const std::string& code) {
  const Document* doc = DocumentOfLines(code);
  return doc != nullptr && doc->posting != nullptr ? doc : nullptr;
}

// A quantity as a person writes it: the shortest text that reads back as it.
std::string QuantityText(double value) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

// Whether a stock-in line may be written with its quantity: not below what the issues
// still posted took from its layers, which follow it (a line that posts nothing makes no
// layers). A refusal names them in `reject`.
bool StockInLineFits(const Document& doc, const CTableRecord& l, CDbGateway& gateway, std::string& reject) {
  const auto& line = static_cast<const CRecordInsRecord&>(l);
  if (line.ValidDate == "cv") return true;
  CRecordInRecord header;
  if (!ReadHeader(doc, line, gateway, header)) return true;
  std::vector<std::string> issues;
  double taken = 0;
  for (const char* table : {"FIFOCost", "FILOCost"}) {
    const LayerTaken t = TakenFrom(gateway, table, line.IDKey, header.CompCode, line.WhCode, line.InvCode);
    taken = std::max(taken, t.qty);
    for (const std::string& issue : t.issues) {
      if (std::find(issues.begin(), issues.end(), issue) == issues.end()) issues.push_back(issue);
    }
  }
  if (taken <= 0 || !(line.Qty < taken)) return true;
  std::string named;
  for (const std::string& issue : issues) named += (named.empty() ? "" : GBK_TEXT("、")) + issue;
  reject = GBK_TEXT("入库数量 ") + QuantityText(line.Qty) + GBK_TEXT(" 少于出库单已从此入库行领用的 ") +
           QuantityText(taken) + GBK_TEXT("：") + named;
  return false;
}

// A line of a posted document, before it is written: a stock-in line that issues drew on
// is not written below what they took; the stored line is taken back by its note; the
// columns that the postings keep keep what they hold (KeepPostedColumns).
int LineRule(const Document& doc, CMessageRecord& request, const RuleContext& rules) {
  CDbGateway& gateway = rules.gateway;
  std::unique_ptr<CTableRecord> line = RecordOf(doc.lines, request);
  if (doc.posting == &kStockInLines && !StockInLineFits(doc, *line, gateway, request.reject)) return 0;
  std::unique_ptr<CTableRecord> stored = line->desc().make();
  TextAt(*stored, "IDKey") = TextAt(*line, "IDKey");
  const bool found = gateway.Get(*stored) == 1;
  if (found) TakeBackStoredLine(doc, *stored, rules);
  if (KeepPostedColumns(*line, found ? stored.get() : nullptr, gateway)) line->ToText(request);
  return 1;
}


bool IsPollKeyword(const std::string& code) {
  return code == "Find_Email" || code == "Find_Doc" || code == "Find_Bul";
}

// The document's rule before its header, as the request carries it, is written: 1 lets
// the write go on.
int DocumentRule(const Document& doc, CMessageRecord& request, const RuleContext& rules) {
  std::unique_ptr<CTableRecord> header = RecordOf(doc.header, request);
  switch (doc.on_write) {
    case OnWrite::KeepLines: return 1;
    case OnWrite::DeleteLines: DeleteLines(doc, *header, rules.gateway); return 1;
    case OnWrite::Unpost: break;
    case OnWrite::UnpostTrimmed:
    case OnWrite::UnpostOrPoll: {
      std::string& code = TextAt(*header, header->desc().columns[0].name);
      code = Trimmed(code);
      if (code.size() < 2) return 0;
      if (doc.on_write == OnWrite::UnpostOrPoll && IsPollKeyword(code)) {
        request.reject = PollAnswer(code, static_cast<const CRecordInRecord&>(*header), rules.gateway);
        return 0;
      }
      break;
    }
    case OnWrite::UnpostUnlessReturn:
      // The lines stay, as they posted; each one written again is taken back first.
      if (static_cast<const CSalePostRecord&>(*header).RetFlag != 0) return 1;
      break;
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
  if (const Document* doc = DocumentOfCode(request.msgtype)) {
    if (DocumentRule(*doc, request, rules) == 0) return 0;
  }
  if (const Document* doc = PostedLinesOf(request.msgtype)) {
    if (LineRule(*doc, request, rules) == 0) return 0;
  } else {
    KeepPostedColumnsOf(request, rules.gateway);
  }
  const WriteRule* rule = RuleOfCode(request.msgtype);
  if (rule == nullptr) return 1;
  if (rule->hook != nullptr) return (this->*rule->hook)(request, rules);
  std::unique_ptr<CTableRecord> row = RecordOf(rule->table, request);
  DeleteRowsOfKey(rule->table, *row, rules.gateway);
  return 1;
}

bool CBeforeWrite::HasRule(const std::string& code) {
  return DocumentOfCode(code) != nullptr || RuleOfCode(code) != nullptr || PostedLinesOf(code) != nullptr ||
         HasPostedColumns(code);
}

int CBeforeWrite::OtherAccountSet(const CMessageRecord& request) {
  if (request.rexmit == "0") return 0;
  const WriteRule* rule = RuleOfCode(request.msgtype);
  if (rule == nullptr || rule->hook != &CBeforeWrite::OnReckoning) return 0;
  return ReckoningAccountSet(request);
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
