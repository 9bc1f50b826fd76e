#include "rules/posting_kinds.h"

#include <memory>
#include <stdexcept>

#include "db/gateway.h"
#include "rules/costing.h"
#include "rules/documents.h"
#include "rules/line_bookings.h"
#include "rules/line_postings.h"
#include "rules/rule_support.h"
#include "tables/registry.h"
#include "tables/partners/Customer.h"
#include "tables/production/ManuOrder.h"
#include "tables/production/ManuOrders.h"
#include "tables/production/ManuStore.h"
#include "tables/production/ManuStores.h"
#include "tables/sales/SaleDispatch.h"
#include "tables/sales/SaleDispatchs.h"
#include "tables/sales/SaleOrders.h"
#include "tables/sales/SalePost.h"
#include "tables/sales/SalePosts.h"
#include "tables/stock/CurrentStock.h"
#include "tables/stock/CurrentStocks.h"
#include "tables/system/GlobalConfig.h"

const char* const kVariantColumns[4] = {"InvCode", "Color", "Strength", "Sizes"};

const COrderLines kSaleOrderLines{"DispQty", "SaleOrder", false};
const COrderLines kPurOrderLines{"RecvQty", "PurOrder", true};
const COrderLines kWTOrderLines{"RecvQty", "PurOrder", false};
const COrderLines kManuOrderLines{"RecvQty", "ManuOrder", false};

const CArrivalLines kPurArrivalLines{"PurOrders", "POCode", true};
const CArrivalLines kWTArrivalLines{"WTOrders", "WOCode", false};

const CDispatchLines kDispatchLines;
const CSalePostLines kSalePostLines;

const CJournalLines kCashJournalLines{"ACLocalMoney", "LocalCode", nullptr};
const CJournalLines kBankJournalLines{"ACBankMoney", "BankCode", "BankAccount"};

const CSettlementLines kReceiptLines{"SaleReceivable", "SRCode", "SRSum",   "SRTotal",
                                     "SRDiscount",     "Customer", "CusCode", "ARMoney"};
const CSettlementLines kPaymentLines{"PurPayable", "PPCode", "PPSum",   "PPTotal",
                                     "PPDiscount", "Vendor", "VenCode", "APMoney"};

// A sales invoice line posts only under a stored header; a purchase invoice line whatever
// its header.
const CInvoiceLines kSaleInvoiceLines{HeaderRead::Stored, "SaleReceivable", "SRCode", "Batch2", "SRBill", true};
const CInvoiceLines kPurInvoiceLines{HeaderRead::NotRead, "PurPayable", "PPCode", "Color", "PPBill", false};

const CManuStoreLines kManuStoreLines;
const CPostsNothing kPostsNothing;

namespace {

std::unique_ptr<CTableRecord> MakeRecord(const char* table) {
  const TableDesc* desc = FindTableDesc(table);
  if (desc == nullptr) throw std::logic_error(std::string("undescribed table ") + table);
  return desc->make();
}

void CopyVariant(CTableRecord& to, const CTableRecord& from) {
  for (const char* column : kVariantColumns) TextAt(to, column) = TextAt(from, column);
}

// Adds `amount` to the customer's LRMoney and turns whole steps into points by the points
// rule of the account set, whatever the customer's company; a missing row earns no points.
void AccruePoints(CDbGateway& gateway, CLineBook& book, CCustomerRecord& customer, double amount) {
  CGlobalConfigRecord rule;
  rule.mainid = "Customer";
  rule.subid = "earn";
  rule.CompCode = "001";
  gateway.Get(rule);
  book.Points(customer, amount, rule);
}

// Moves PurOrderQty of the line of sales order `sales_order` with the purchase line's item
// and variant by `change`, when there is such a line; false when there is none.
bool BookSalesOrderLine(CDbGateway& gateway, CLineBook& book, const std::string& sales_order,
                        const CTableRecord& purchase_line, double change) {
  CSaleOrdersRecord line;
  line.SOCode = sales_order;
  CopyVariant(line, purchase_line);
  if (gateway.GetByAltKey(line) == 0) return false;
  book.Add(line, "PurOrderQty", change);
  book.Store(gateway, line, true);
  return true;
}

// Moves the open quantity of an open-order pseudo-warehouse ("SaleOrder", "PurOrder",
// "ManuOrder") of a company and item by `change`; a missing row is created. An order
// line's own open quantity (`open`) is noted so, for the lines booked on it to move.
void MoveOpenOrder(CDbGateway& gateway, CLineBook& book, const std::string& company, const char* warehouse,
                   const std::string& item, double change, bool open = false) {
  CCurrentStockRecord row;
  row.CompCode = company;
  row.WhCode = warehouse;
  row.InvCode = item;
  const bool stored = gateway.Get(row) == 1;
  if (open) {
    book.Open(row, change);
  } else {
    book.Add(row, "Qty", change);
  }
  book.Store(gateway, row, stored);
}

// Moves the open quantity of the order line that a line books on by `change`. A posting
// moves it where the order line's own open quantity stands (the company it posted to),
// noted as moving that (MoveOrderLineOpen), so that the order line taken back takes it
// along and the line taken back moves it where the order line stands by then; an order
// line without such a note (posted by an older server) has it moved on the row of its
// order's company as the order stands, or of `company` where the order is not stored; one
// noted as posting nothing holds none and has nothing moved; once that order line is taken back, what it held of the move is its own
// (AbsorbOpenMoves). The un-posting of a line noted by an older server moves the order
// line's Open entry where it has one, else the row of `company`, as it posted.
void MoveOrderOpen(CDbGateway& gateway, CLineBook& book, const CTableRecord& order_line, std::string company,
                   const char* warehouse, const std::string& item, double change) {
  // Also for the un-posting of a line noted by an older server: an order line posted since
  // has its open quantity in its Open entry.
  if (MoveOrderLineOpen(gateway, book, order_line, change)) return;
  const TableEntry* entry = FindTableByName(order_line.desc().name);
  const Document* order = entry != nullptr ? DocumentOfLines(entry->code) : nullptr;
  // An order line that posted nothing (stored without its order) holds no open quantity
  // to move.
  if (order != nullptr &&
      (LinesPosted(gateway, *order, {TextAt(order_line, "IDKey")}).front().posted & kPostedHow) == kPostedNothing) {
    return;
  }
  if (book.notes()) {
    if (order != nullptr) {
      std::unique_ptr<CTableRecord> header = MakeRecord(order->header);
      if (ReadHeader(*order, order_line, gateway, *header)) company = TextAt(*header, "CompCode");
    }
  }
  MoveOpenOrder(gateway, book, company, warehouse, item, change);
}

}  // namespace

bool ReadHeader(const Document& doc, const CTableRecord& line, CDbGateway& gateway, CTableRecord& header) {
  const TableDesc& desc = header.desc();
  if (desc.name != doc.header) throw std::logic_error("not the header of " + desc.name);
  for (int k = 0; k < desc.key_count; ++k) {
    const char* column = desc.columns[static_cast<size_t>(k)].name;
    TextAt(header, column) = TextAt(line, column);
  }
  return gateway.Get(header) == 1;
}

PostedTo CBookedLines::Target(const CTableRecord&, CDbGateway&) const { return {}; }

int CBookedLines::Post(const Document& doc, const CTableRecord& line, const RuleContext& rules, PostedTo& to,
                       CLineBook& book) const {
  std::unique_ptr<CTableRecord> header = MakeRecord(doc.header);
  bool stored = true;
  if (header_ != HeaderRead::NotRead) {
    stored = ReadHeader(doc, line, rules.gateway, *header);
    if (!stored && header_ == HeaderRead::Stored) return kPostedNothing | kHeaderNotStored;
  }
  to = Target(*header, rules.gateway);
  const int posted = Book(*header, to, line, rules.gateway, +1, 0, book);
  return posted != kPostedNothing && !stored ? (posted & ~kPostedHow) | kPostedWithoutHeader : posted;
}

int CBookedLines::Undo(const Document&, const CTableRecord& header, const CTableRecord& line,
                       const RuleContext& rules, const LineNote& note) const {
  const PostedTo to = note.kept() ? note.to : Target(header, rules.gateway);
  CLineBook recomputed;
  return Book(header, to, line, rules.gateway, -1, note.posted & kLeftOut, recomputed);
}

PostedTo COrderLines::Target(const CTableRecord& header, CDbGateway&) const {
  PostedTo to;
  to.company = TextAt(header, "CompCode");
  if (books_sales_order_) to.document = TextAt(header, "ExtCode");
  return to;
}

int COrderLines::Book(const CTableRecord& header, const PostedTo& to, const CTableRecord& line, CDbGateway& gateway,
                      int direction, int left_out, CLineBook& book) const {
  std::string item = TextAt(line, "InvCode");
  if (direction < 0) {
    // Only a line still stored under the header's code is taken back.
    std::unique_ptr<CTableRecord> stored = line.desc().make();
    const char* code = header.desc().columns[0].name;
    TextAt(*stored, code) = TextAt(header, code);
    CopyVariant(*stored, line);
    if (gateway.GetByAltKey(*stored) == 0) return 1;
    item = TextAt(*stored, "InvCode");
  }
  const double qty = NumberAt(line, "Qty");
  MoveOpenOrder(gateway, book, to.company, warehouse_, item, direction * (qty - NumberAt(line, done_)), true);
  if (books_sales_order_ && (left_out & kLeftOutDocument) == 0 &&
      !BookSalesOrderLine(gateway, book, to.document, line, direction * qty)) {
    return kPosted | kLeftOutDocument;
  }
  return kPosted | left_out;
}

PostedTo CArrivalLines::Target(const CTableRecord& header, CDbGateway&) const {
  PostedTo to;
  to.returned = TextAt(header, "VouchType") == "return";
  to.document = to.returned ? TextAt(header, "PBCode") : TextAt(header, order_code_);
  to.company = TextAt(header, "CompCode");
  to.partner = TextAt(header, "VenCode");
  return to;
}

int CArrivalLines::Book(const CTableRecord&, const PostedTo& to, const CTableRecord& line, CDbGateway& gateway,
                        int direction, int left_out, CLineBook& book) const {
  const double sign = (to.returned ? -1.0 : 1.0) * direction;
  const double qty = NumberAt(line, "RecvQty");
  const double money = NumberAt(line, "Price");
  std::unique_ptr<CTableRecord> order = MakeRecord(order_lines_);
  bool found = false;
  const bool books_order = (left_out & kLeftOutDocument) == 0;
  if (books_order && linked_by_free_a_) {
    TextAt(*order, "IDKey") = TextAt(line, "FreeA");
    found = gateway.Get(*order) == 1 && SameText(TextAt(*order, "InvCode"), TextAt(line, "InvCode"));
  }
  if (books_order && !found) {
    TextAt(*order, order_code_) = to.document;
    CopyVariant(*order, line);
    found = gateway.GetByAltKey(*order) == 1;
  }
  if (found) {
    book.Add(*order, "RecvQty", sign * qty);
    book.Add(*order, "RecvMoney", sign * money);
    MoveOrderOpen(gateway, book, *order, to.company, "PurOrder", TextAt(line, "InvCode"), -sign * qty);
    book.Store(gateway, *order, true);
  }
  std::unique_ptr<CTableRecord> vendor = MakeRecord("Vendor");
  TextAt(*vendor, "VenCode") = to.partner;
  TextAt(*vendor, "CompCode") = to.company;
  const bool vendor_found = (left_out & kLeftOutPartner) == 0 && gateway.Get(*vendor) == 1;
  if (vendor_found) {
    book.Add(*vendor, "APMoney", sign * money);
    book.Store(gateway, *vendor, true);
  }
  if (!found && !vendor_found) return kPostedNothing;
  return kPosted | (found ? 0 : kLeftOutDocument) | (vendor_found ? 0 : kLeftOutPartner);
}

PostedTo CDispatchLines::Target(const CTableRecord& h, CDbGateway&) const {
  const auto& header = static_cast<const CSaleDispatchRecord&>(h);
  PostedTo to;
  to.returned = header.RetFlag;
  to.document = header.RetFlag ? header.SBCode : header.SOCode;
  to.company = header.CompCode;
  to.partner = header.CusCode;
  return to;
}

int CDispatchLines::Book(const CTableRecord& h, const PostedTo& to, const CTableRecord& l, CDbGateway& gateway,
                         int direction, int left_out, CLineBook& book) const {
  const auto& header = static_cast<const CSaleDispatchRecord&>(h);
  const auto& line = static_cast<const CSaleDispatchsRecord&>(l);
  const double sign = (to.returned ? -1.0 : 1.0) * direction;
  CSaleOrdersRecord order;
  order.IDKey = line.FreeA;
  const bool books_order = (left_out & kLeftOutDocument) == 0;
  bool found = books_order && gateway.Get(order) == 1 && SameText(order.InvCode, line.InvCode);
  if (books_order && !found) {
    order.SOCode = to.document;
    CopyVariant(order, line);
    found = gateway.GetByAltKey(order) == 1;
  }
  if (found) {
    book.Add(order, "DispQty", sign * line.Qty);
    book.Add(order, "DispMoney", sign * line.OrigDiscount);
    MoveOrderOpen(gateway, book, order, to.company, "SaleOrder", order.InvCode, -sign * line.Qty);
    book.Store(gateway, order, true);
  }
  CCustomerRecord customer;
  customer.CusCode = to.partner;
  customer.CompCode = to.company;
  if ((left_out & kLeftOutPartner) != 0 || gateway.Get(customer) == 0) {
    return found ? kPosted | kLeftOutPartner : kPostedNothing;
  }
  // The date of the latest dispatch only moves forward, and only the posting moves it.
  if (direction > 0) book.LastDate(customer, header.EnterDate);
  book.Add(customer, "ARMoney", sign * line.OrigDiscount);
  AccruePoints(gateway, book, customer, sign * line.OrigDiscount);
  book.Store(gateway, customer, true);
  return found ? kPosted : kPosted | kLeftOutDocument;
}

PostedTo CSalePostLines::Target(const CTableRecord& h, CDbGateway&) const {
  const auto& header = static_cast<const CSalePostRecord&>(h);
  PostedTo to;
  to.company = header.CompCode;
  to.partner = header.CusCode;
  return to;
}

int CSalePostLines::Book(const CTableRecord&, const PostedTo& to, const CTableRecord& l, CDbGateway& gateway,
                         int direction, int, CLineBook& book) const {
  const auto& line = static_cast<const CSalePostsRecord&>(l);
  CCustomerRecord customer;
  customer.CusCode = to.partner;
  customer.CompCode = to.company;
  if (gateway.Get(customer) == 0) return kPostedNothing;
  AccruePoints(gateway, book, customer, direction * line.NatMoney);
  book.Store(gateway, customer, true);
  return 1;
}

PostedTo CJournalLines::Target(const CTableRecord& header, CDbGateway&) const {
  PostedTo to;
  to.company = TextAt(header, "CompCode");
  return to;
}

int CJournalLines::Book(const CTableRecord&, const PostedTo& to, const CTableRecord& line, CDbGateway& gateway,
                        int direction, int, CLineBook& book) const {
  std::unique_ptr<CTableRecord> balance = MakeRecord(balance_);
  TextAt(*balance, account_) = TextAt(line, account_);
  TextAt(*balance, "CompCode") = to.company;
  TextAt(*balance, "ExchName") = "-";
  if (account2_ != nullptr) TextAt(*balance, account2_) = TextAt(line, account2_);
  const bool stored = gateway.Get(*balance) == 1;
  // Dr added first, then Cr taken off.
  double money = NumberAt(*balance, "Money");
  money += direction * NumberAt(line, "Dr");
  money -= direction * NumberAt(line, "Cr");
  book.Add(*balance, "Money", money - NumberAt(*balance, "Money"));
  NumberAt(*balance, "Money") = money;
  book.Store(gateway, *balance, stored);
  return 1;
}

PostedTo CSettlementLines::Target(const CTableRecord& header, CDbGateway&) const {
  PostedTo to;
  to.company = TextAt(header, "CompCode");
  to.partner = TextAt(header, partner_code_);
  return to;
}

int CSettlementLines::Book(const CTableRecord&, const PostedTo& to, const CTableRecord& line, CDbGateway& gateway,
                           int direction, int left_out, CLineBook& book) const {
  const double amount = NumberAt(line, "NatMoney");
  const std::string& code = TextAt(line, link_);
  std::unique_ptr<CTableRecord> document = MakeRecord(document_);
  TextAt(*document, link_) = code;
  // A document that is not stored is left so: no settled one is made for a code that
  // names none.
  const bool found = gateway.Get(*document) == 1;
  if (found) {
    // A code of two bytes or less names a document that is not written: nothing booked.
    CLineBook unwritten;
    CLineBook& on_document = StoredLength(code) > 2 ? book : unwritten;
    if (direction > 0) {
      on_document.Add(*document, sum_, amount);
      on_document.Settled(*document, sum_, total_, discount_);
    } else if (NumberAt(*document, sum_) != 0 && (left_out & kLeftOutDocument) == 0) {
      NumberAt(*document, sum_) -= amount;
    }
    if (StoredLength(code) > 2) on_document.Store(gateway, *document, true);
  }
  std::unique_ptr<CTableRecord> partner = MakeRecord(partner_);
  TextAt(*partner, partner_code_) = to.partner;
  TextAt(*partner, "CompCode") = to.company;
  const bool partner_found = (left_out & kLeftOutPartner) == 0 && gateway.Get(*partner) == 1;
  if (partner_found) {
    book.Add(*partner, balance_, -direction * amount);
    book.Store(gateway, *partner, true);
  }
  return kPosted | (found ? 0 : kLeftOutDocument) | (partner_found ? 0 : kLeftOutPartner);
}

int CInvoiceLines::Book(const CTableRecord&, const PostedTo&, const CTableRecord& line, CDbGateway& gateway,
                        int direction, int, CLineBook& book) const {
  const std::string& code = TextAt(line, link_);
  std::unique_ptr<CTableRecord> document = MakeRecord(document_);
  TextAt(*document, key_) = code;
  if (gateway.Get(*document) == 0) return 0;
  book.Add(*document, billed_, direction * NumberAt(line, "NatMoney"));
  if (direction < 0 && undo_needs_long_code_ && StoredLength(code) <= 2) return 1;
  book.Store(gateway, *document, true);
  return 1;
}

PostedTo CManuStoreLines::Target(const CTableRecord& header, CDbGateway&) const {
  PostedTo to;
  to.document = static_cast<const CManuStoreRecord&>(header).MOCode;
  return to;
}

int CManuStoreLines::Book(const CTableRecord&, const PostedTo& to, const CTableRecord& l, CDbGateway& gateway,
                          int direction, int, CLineBook& book) const {
  const auto& line = static_cast<const CManuStoresRecord&>(l);
  CManuOrdersRecord order;
  order.MOCode = to.document;
  CopyVariant(order, line);
  if (gateway.GetByAltKey(order) == 0) return kPostedNothing;
  book.Add(order, "RecvQty", direction * line.Qty);
  book.Add(order, "BadQty", direction * line.BadQty);
  book.Add(order, "RealLaborHour", direction * line.LaborHour);
  book.Add(order, "RealLaborCost", direction * line.LaborCost);
  // The open quantity of the order line stands on the production order's company as the
  // order is now (a rewrite of the order with another company took it along), and moves
  // there with RecvQty; a missing order leaves the company empty.
  CManuOrderRecord header;
  header.MOCode = order.MOCode;
  gateway.Get(header);
  MoveOrderOpen(gateway, book, order, header.CompCode, "ManuOrder", order.InvCode, -direction * line.Qty);
  book.Store(gateway, order, true);
  return 1;
}

void MoveVariantStock(CDbGateway& gateway, CLineBook& book, const std::string& company, const CTableRecord& line,
                      int direction) {
  CCurrentStocksRecord variant;
  variant.CompCode = company;
  variant.WhCode = TextAt(line, "WhCode");
  CopyVariant(variant, line);
  const bool stored = gateway.Get(variant) == 1;
  book.Add(variant, "Qty1", direction * NumberAt(line, "Qty"));
  book.Add(variant, "BadQty1", direction * NumberAt(line, "BadQty"));
  book.Store(gateway, variant, stored);
}
