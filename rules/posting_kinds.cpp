#include "rules/posting_kinds.h"

#include <memory>
#include <stdexcept>

#include "db/gateway.h"
#include "rules/costing.h"
#include "rules/rule_support.h"
#include "tables/partners/Customer.h"
#include "tables/production/ManuOrder.h"
#include "tables/production/ManuOrders.h"
#include "tables/production/ManuStores.h"
#include "tables/sales/SaleDispatch.h"
#include "tables/sales/SaleDispatchs.h"
#include "tables/sales/SaleOrders.h"
#include "tables/sales/SalePost.h"
#include "tables/sales/SalePosts.h"
#include "tables/stock/CurrentStocks.h"
#include "tables/system/GlobalConfig.h"

const char* const kVariantColumns[4] = {"InvCode", "Color", "Strength", "Sizes"};

const OrderKind kSaleOrders{"SaleOrders", "SaleOrder", "SOCode", "DispQty", "SaleOrder", false};
const OrderKind kPurOrders{"PurOrders", "PurOrder", "POCode", "RecvQty", "PurOrder", true};
const OrderKind kWTOrders{"WTOrders", "WTOrder", "WOCode", "RecvQty", "PurOrder", false};
const OrderKind kManuOrders{"ManuOrders", "ManuOrder", "MOCode", "RecvQty", "ManuOrder", false};

const ArrivalKind kPurArrivals{"PurOrders", "POCode", true};
const ArrivalKind kWTArrivals{"WTOrders", "WOCode", false};

const JournalKind kCashJournal{"ACLocalMoney", "LocalCode", nullptr};
const JournalKind kBankJournal{"ACBankMoney", "BankCode", "BankAccount"};

const SettlementKind kReceipts{"SaleReceivable", "SRCode", "SRSum", "SRTotal", "SRDiscount",
                               "Customer",       "CusCode", "ARMoney"};
const SettlementKind kPayments{"PurPayable", "PPCode", "PPSum", "PPTotal", "PPDiscount",
                               "Vendor",     "VenCode", "APMoney"};

const InvoiceKind kSalesInvoices{"SaleReceivable", "SRCode", "Batch2", "SRBill", true};
const InvoiceKind kPurchaseInvoices{"PurPayable", "PPCode", "Color", "PPBill", false};

namespace {

std::unique_ptr<CTableRecord> MakeRecord(const char* table) {
  const TableDesc* desc = FindTableDesc(table);
  if (desc == nullptr) throw std::logic_error(std::string("undescribed table ") + table);
  return desc->make();
}

void CopyVariant(CTableRecord& to, const CTableRecord& from) {
  for (const char* column : kVariantColumns) TextAt(to, column) = TextAt(from, column);
}

// The points rule of the account set, whatever the customer's company; a missing row
// earns no points.
void AccruePoints(CDbGateway& gateway, CCustomerRecord& customer) {
  CGlobalConfigRecord rule;
  rule.mainid = "Customer";
  rule.subid = "earn";
  rule.CompCode = "001";
  gateway.Get(rule);
  AccrueCustomerPoints(customer, rule);
}

}  // namespace

void BookSalesOrderLine(CDbGateway& gateway, const std::string& sales_order, const CTableRecord& purchase_line,
                        double change) {
  CSaleOrdersRecord line;
  line.SOCode = sales_order;
  CopyVariant(line, purchase_line);
  if (gateway.GetByAltKey(line) == 0) return;
  line.PurOrderQty += change;
  gateway.Upsert(line);
}

int BookArrivalLine(const ArrivalKind& kind, const CTableRecord& header, const CTableRecord& line,
                    CDbGateway& gateway, int direction) {
  const bool is_return = TextAt(header, "VouchType") == "return";
  const double sign = (is_return ? -1.0 : 1.0) * direction;
  const double qty = NumberAt(line, "RecvQty");
  const double money = NumberAt(line, "Price");
  std::unique_ptr<CTableRecord> order = MakeRecord(kind.order_lines);
  bool found = false;
  if (kind.linked_by_free_a) {
    TextAt(*order, "IDKey") = TextAt(line, "FreeA");
    found = gateway.Get(*order) == 1 && SameText(TextAt(*order, "InvCode"), TextAt(line, "InvCode"));
  }
  if (!found) {
    TextAt(*order, kind.order_code) = is_return ? TextAt(header, "PBCode") : TextAt(header, kind.order_code);
    CopyVariant(*order, line);
    found = gateway.GetByAltKey(*order) == 1;
  }
  if (found) {
    NumberAt(*order, "RecvQty") += sign * qty;
    NumberAt(*order, "RecvMoney") += sign * money;
    MoveOpenOrder(gateway, TextAt(header, "CompCode"), "PurOrder", TextAt(line, "InvCode"), -sign * qty);
    gateway.Upsert(*order);
  }
  std::unique_ptr<CTableRecord> vendor = MakeRecord("Vendor");
  TextAt(*vendor, "VenCode") = TextAt(header, "VenCode");
  TextAt(*vendor, "CompCode") = TextAt(header, "CompCode");
  if (gateway.Get(*vendor) == 1) {
    NumberAt(*vendor, "APMoney") += sign * money;
    gateway.Upsert(*vendor);
  }
  return 1;
}

int BookDispatchLine(const CSaleDispatchRecord& header, const CSaleDispatchsRecord& line, CDbGateway& gateway,
                     int direction) {
  const double sign = (header.RetFlag ? -1.0 : 1.0) * direction;
  CSaleOrdersRecord order;
  order.IDKey = line.FreeA;
  bool found = gateway.Get(order) == 1 && SameText(order.InvCode, line.InvCode);
  if (!found) {
    order.SOCode = header.RetFlag ? header.SBCode : header.SOCode;
    CopyVariant(order, line);
    found = gateway.GetByAltKey(order) == 1;
  }
  if (found) {
    order.DispQty += sign * line.Qty;
    order.DispMoney += sign * line.OrigDiscount;
    MoveOpenOrder(gateway, header.CompCode, "SaleOrder", order.InvCode, -sign * line.Qty);
    gateway.Upsert(order);
  }
  CCustomerRecord customer;
  customer.CusCode = header.CusCode;
  customer.CompCode = header.CompCode;
  if (gateway.Get(customer) == 0) return 1;
  // The date of the latest dispatch only moves forward, and only the posting moves it.
  if (direction > 0 && StoredLength(header.EnterDate) > 0 && customer.LastDate < header.EnterDate) {
    customer.LastDate = header.EnterDate;
  }
  customer.ARMoney += sign * line.OrigDiscount;
  customer.LRMoney += sign * line.OrigDiscount;
  AccruePoints(gateway, customer);
  gateway.Upsert(customer);
  return 1;
}

int BookSalePostLine(const CSalePostRecord& header, const CSalePostsRecord& line, CDbGateway& gateway,
                     int direction) {
  CCustomerRecord customer;
  customer.CusCode = header.CusCode;
  customer.CompCode = header.CompCode;
  if (gateway.Get(customer) == 0) return 1;
  customer.LRMoney += direction * line.NatMoney;
  AccruePoints(gateway, customer);
  gateway.Upsert(customer);
  return 1;
}

int BookJournalLine(const JournalKind& kind, const CTableRecord& header, const CTableRecord& line,
                    CDbGateway& gateway, int direction) {
  std::unique_ptr<CTableRecord> balance = MakeRecord(kind.balance);
  TextAt(*balance, kind.account) = TextAt(line, kind.account);
  TextAt(*balance, "CompCode") = TextAt(header, "CompCode");
  TextAt(*balance, "ExchName") = "-";
  if (kind.account2 != nullptr) TextAt(*balance, kind.account2) = TextAt(line, kind.account2);
  gateway.Get(*balance);
  double& money = NumberAt(*balance, "Money");
  money += direction * NumberAt(line, "Dr");
  money -= direction * NumberAt(line, "Cr");
  gateway.Upsert(*balance);
  return 1;
}

int BookSettlementLine(const SettlementKind& kind, const CTableRecord& header, const CTableRecord& line,
                       CDbGateway& gateway, int direction) {
  const double amount = NumberAt(line, "NatMoney");
  const std::string& code = TextAt(line, kind.link);
  std::unique_ptr<CTableRecord> document = MakeRecord(kind.document);
  TextAt(*document, kind.link) = code;
  const bool found = gateway.Get(*document) == 1;
  double& sum = NumberAt(*document, kind.sum);
  if (direction > 0) {
    if (found) sum += amount;
    if (NumberAt(*document, kind.total) - NumberAt(*document, kind.discount) <= sum) {
      WholeAt(*document, "Status") = 5;
    }
  } else if (found && sum != 0) {
    sum -= amount;
  }
  if (StoredLength(code) > 2) gateway.Upsert(*document);
  std::unique_ptr<CTableRecord> partner = MakeRecord(kind.partner);
  TextAt(*partner, kind.partner_code) = TextAt(header, kind.partner_code);
  TextAt(*partner, "CompCode") = TextAt(header, "CompCode");
  if (gateway.Get(*partner) == 1) {
    NumberAt(*partner, kind.balance) -= direction * amount;
    gateway.Upsert(*partner);
  }
  return 1;
}

int BookInvoiceLine(const InvoiceKind& kind, const CTableRecord& line, CDbGateway& gateway, int direction) {
  const std::string& code = TextAt(line, kind.link);
  std::unique_ptr<CTableRecord> document = MakeRecord(kind.document);
  TextAt(*document, kind.key) = code;
  if (gateway.Get(*document) == 0) return 0;
  NumberAt(*document, kind.billed) += direction * NumberAt(line, "NatMoney");
  if (direction < 0 && kind.undo_needs_long_code && StoredLength(code) <= 2) return 1;
  gateway.Upsert(*document);
  return 1;
}

int BookManuStoreLine(const std::string& production_order, const CManuStoresRecord& line, CDbGateway& gateway,
                      int direction) {
  CManuOrdersRecord order;
  order.MOCode = production_order;
  CopyVariant(order, line);
  if (gateway.GetByAltKey(order) == 0) return 1;
  order.RecvQty += direction * line.Qty;
  order.BadQty += direction * line.BadQty;
  order.RealLaborHour += direction * line.LaborHour;
  order.RealLaborCost += direction * line.LaborCost;
  // The production order's company owns the open quantity; a missing order leaves it empty.
  CManuOrderRecord header;
  header.MOCode = order.MOCode;
  gateway.Get(header);
  MoveOpenOrder(gateway, header.CompCode, "ManuOrder", order.InvCode, -direction * line.Qty);
  gateway.Upsert(order);
  return 1;
}

void MoveVariantStock(CDbGateway& gateway, const std::string& company, const CTableRecord& line, int direction) {
  CCurrentStocksRecord variant;
  variant.CompCode = company;
  variant.WhCode = TextAt(line, "WhCode");
  CopyVariant(variant, line);
  gateway.Get(variant);
  variant.Qty1 += direction * NumberAt(line, "Qty");
  variant.BadQty1 += direction * NumberAt(line, "BadQty");
  gateway.Upsert(variant);
}
