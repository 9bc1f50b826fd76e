#include "rules/after_write.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "db/gateway.h"
#include "rules/costing.h"
#include "rules/layer_takes.h"
#include "rules/posting_kinds.h"
#include "rules/rule_support.h"
#include "tables/organisation/Warehouse.h"
#include "tables/production/ManuStore.h"
#include "tables/production/ManuStores.h"
#include "tables/registry.h"
#include "tables/sales/SaleDispatch.h"
#include "tables/sales/SaleDispatchs.h"
#include "tables/sales/SalePost.h"
#include "tables/sales/SalePosts.h"
#include "tables/stock/CurrentStock.h"
#include "tables/stockdocs/RecordIn.h"
#include "tables/stockdocs/RecordIns.h"
#include "tables/stockdocs/RecordList.h"
#include "tables/stockdocs/RecordOut.h"
#include "tables/stockdocs/RecordOuts.h"

const CAfterWrite kAfterWrite;

namespace {

using Hook = int (CAfterWrite::*)(const CMessageRecord& request, const RuleContext& rules) const;

// The tables whose saved rows post, by name (their codes come from the registry). The
// lines of stock counts and quality checks post nothing.
struct AfterWriteRule {
  const char* table;
  Hook hook;
};

const AfterWriteRule kRules[] = {
    {"RecordIns", &CAfterWrite::OnRecordIns},
    {"RecordOuts", &CAfterWrite::OnRecordOuts},
    {"CheckVouchs", nullptr},
    {"PurArrivals", &CAfterWrite::OnPurArrivals},
    {"WTArrivals", &CAfterWrite::OnWTArrivals},
    {"PurBills", &CAfterWrite::OnPurBills},
    {"SaleDispatchs", &CAfterWrite::OnSaleDispatchs},
    {"SalePosts", &CAfterWrite::OnSalePosts},
    {"SaleBills", &CAfterWrite::OnSaleBills},
    {"SaleMoneys", &CAfterWrite::OnSaleMoneys},
    {"PurMoneys", &CAfterWrite::OnPurMoneys},
    {"ManuStores", &CAfterWrite::OnManuStores},
    {"QualityChecks", nullptr},
    {"SaleOrders", &CAfterWrite::OnSaleOrders},
    {"PurOrders", &CAfterWrite::OnPurOrders},
    {"WTOrders", &CAfterWrite::OnWTOrders},
    {"ManuOrders", &CAfterWrite::OnManuOrders},
    {"ACBankKeepings", &CAfterWrite::OnACBankKeepings},
    {"ACLocalKeepings", &CAfterWrite::OnACLocalKeepings},
};

const AfterWriteRule* RuleOf(const std::string& code) { return RuleOfTableCode(kRules, code); }

std::unique_ptr<CTableRecord> MakeRecord(const char* table) {
  const TableDesc* desc = FindTableDesc(table);
  if (desc == nullptr) throw std::logic_error(std::string("undescribed table ") + table);
  return desc->make();
}

// The saved line, as the request carries it.
std::unique_ptr<CTableRecord> LineOf(const char* table, const CMessageRecord& request) {
  std::unique_ptr<CTableRecord> line = MakeRecord(table);
  line->FromText(request);
  return line;
}

// The line's header as stored, found by the code that the line carries in `code`; null
// when it is not stored.
std::unique_ptr<CTableRecord> StoredHeader(const char* table, const char* code, const CTableRecord& line,
                                           CDbGateway& gateway) {
  std::unique_ptr<CTableRecord> header = MakeRecord(table);
  TextAt(*header, code) = TextAt(line, code);
  if (gateway.Get(*header) == 0) return nullptr;
  return header;
}

int PostOrderLine(const OrderKind& kind, const CMessageRecord& request, CDbGateway& gateway) {
  std::unique_ptr<CTableRecord> line = LineOf(kind.lines, request);
  std::unique_ptr<CTableRecord> header = StoredHeader(kind.header, kind.code, *line, gateway);
  if (!header) return 0;
  const double qty = NumberAt(*line, "Qty");
  MoveOpenOrder(gateway, TextAt(*header, "CompCode"), kind.warehouse, TextAt(*line, "InvCode"),
                qty - NumberAt(*line, kind.done));
  if (kind.books_sales_order) BookSalesOrderLine(gateway, TextAt(*header, "ExtCode"), *line, qty);
  return 1;
}

// A stock movement marks its warehouse in use: a FundQuota below 1 becomes 4; a missing
// warehouse row is created so.
void MarkWarehouse(CDbGateway& gateway, const std::string& warehouse, const std::string& company) {
  CWarehouseRecord row;
  row.WhCode = warehouse;
  row.CompCode = company;
  gateway.Get(row);
  if (row.FundQuota < 1.0) {
    row.FundQuota = 4.0;
    gateway.Upsert(row);
  }
}

CCurrentStockRecord StockOf(CDbGateway& gateway, const std::string& company, const CTableRecord& line) {
  CCurrentStockRecord stock;
  stock.CompCode = company;
  stock.WhCode = TextAt(line, "WhCode");
  stock.InvCode = TextAt(line, "InvCode");
  gateway.Get(stock);
  return stock;
}

bool SameItem(const CTableRecord& a, const CTableRecord& b) {
  return SameText(TextAt(a, "WhCode"), TextAt(b, "WhCode")) && SameText(TextAt(a, "InvCode"), TextAt(b, "InvCode"));
}

// Keeps the batch list of stock-in lines that are partly issued: the row of the stock-in
// line counts the issue and goes once all of the line is issued; a stock-in line without
// a row gets one while some of it is left.
void CountOnBatchList(CDbGateway& gateway, const CRecordOutsRecord& line) {
  CRecordListRecord listed;
  listed.IDKey = line.RIKey;
  if (gateway.Get(listed) == 1) {
    if (!SameItem(listed, line)) return;
    listed.SumQty += line.Qty;
    if (listed.SumQty >= listed.Qty) {
      gateway.ExecuteSql("delete * from RecordList where IDKey = " + Quoted(listed.IDKey));
    } else {
      gateway.Upsert(listed);
    }
    return;
  }
  CRecordInsRecord in;
  in.IDKey = line.RIKey;
  if (gateway.Get(in) == 0 || !SameItem(in, line) || !(in.SumQty < in.Qty)) return;
  CRecordInRecord receipt;
  receipt.RICode = in.RICode;
  gateway.Get(receipt);
  CRecordListRecord row;
  row.IDKey = in.IDKey;
  row.RICode = in.RICode;
  row.WhCode = in.WhCode;
  row.InvCode = in.InvCode;
  row.Qty = in.Qty;
  row.SumQty = in.SumQty;
  row.Price = in.Price;
  row.PlanUnitCost = in.UnitCost;
  row.Batch = in.Batch1;
  row.Color = in.Color;
  row.Strength = in.Strength;
  row.Sizes = in.Sizes;
  row.Position = in.Position;
  row.ValidDate = in.ValidDate;
  row.CompCode = receipt.CompCode;
  row.EnterDate = receipt.EnterDate;
  gateway.Upsert(row);
}

}  // namespace

int CAfterWrite::Dispatch(const CMessageRecord& request, const RuleContext& rules) const {
  if (request.rexmit == "0") return 1;
  const AfterWriteRule* rule = RuleOf(request.msgtype);
  if (rule == nullptr || rule->hook == nullptr) return 1;
  return (this->*rule->hook)(request, rules);
}

int CAfterWrite::OnRecordIns(const CMessageRecord& request, const RuleContext& rules) const {
  CDbGateway& gateway = rules.gateway;
  CRecordInsRecord line;
  line.FromText(request);
  if (line.ValidDate == "cv") return 0;
  CRecordInRecord header;
  header.RICode = line.RICode;
  if (gateway.Get(header) == 0) return 0;
  if (header.VouchType != "99") MarkWarehouse(gateway, line.WhCode, header.CompCode);
  CCurrentStockRecord stock = StockOf(gateway, header.CompCode, line);
  if (!AwaitsVerifier(gateway, header.RICode, "QTRK", 'E', header.Verifier)) {
    const double after = stock.Qty + line.Qty;
    if (after == 0) {
      stock.RefCost = 0;
    } else if (!StartsWith4(header.ExtCode, "XSTH")) {
      stock.RefCost = (line.UnitCost * line.Qty + stock.RefCost * stock.Qty) / after;
    }
    stock.Qty = after;
    stock.BadQty += line.BadQty;
    gateway.Upsert(stock);
    MoveVariantStock(gateway, header.CompCode, line, +1);
  }
  theCostLayers.AddFifoLayer(header, line, stock, rules);
  theCostLayers.AddFiloLayer(header, line, stock, rules);
  return 1;
}

int CAfterWrite::OnRecordOuts(const CMessageRecord& request, const RuleContext& rules) const {
  CDbGateway& gateway = rules.gateway;
  CRecordOutsRecord line;
  line.FromText(request);
  if (line.ValidDate == "cv") return 0;
  CRecordOutRecord header;
  header.ROCode = line.ROCode;
  if (gateway.Get(header) == 0) return 0;
  MarkWarehouse(gateway, line.WhCode, header.CompCode);
  CCurrentStockRecord stock = StockOf(gateway, header.CompCode, line);
  if (!AwaitsVerifier(gateway, header.ROCode, "QTCK", 'F', header.Verifier)) {
    stock.Qty -= line.Qty;
    stock.BadQty -= line.BadQty;
    gateway.Upsert(stock);
    MoveVariantStock(gateway, header.CompCode, line, -1);
  }
  CRecordInsRecord in;
  in.IDKey = line.RIKey;
  if (gateway.Get(in) == 1 && SameItem(in, line)) {
    in.SumQty += line.Qty;
    gateway.Upsert(in);
  }
  CountOnBatchList(gateway, line);
  const LayerSight before = SightLayers(gateway, header, line);
  theCostLayers.ConsumeFifoLayers(header, line, stock, rules);
  theCostLayers.ConsumeFiloLayers(header, line, stock, rules);
  NoteTakes(gateway, line, before);
  return 1;
}

int CAfterWrite::OnSaleOrders(const CMessageRecord& r, const RuleContext& rules) const { return PostOrderLine(kSaleOrders, r, rules.gateway);
}
int CAfterWrite::OnPurOrders(const CMessageRecord& r, const RuleContext& rules) const { return PostOrderLine(kPurOrders, r, rules.gateway);
}
int CAfterWrite::OnWTOrders(const CMessageRecord& r, const RuleContext& rules) const { return PostOrderLine(kWTOrders, r, rules.gateway);
}
int CAfterWrite::OnManuOrders(const CMessageRecord& r, const RuleContext& rules) const {
  return PostOrderLine(kManuOrders, r, rules.gateway);
}

int CAfterWrite::OnPurArrivals(const CMessageRecord& request, const RuleContext& rules) const {
  CDbGateway& gateway = rules.gateway;
  std::unique_ptr<CTableRecord> line = LineOf("PurArrivals", request);
  std::unique_ptr<CTableRecord> header = StoredHeader("PurArrival", "PACode", *line, gateway);
  return header ? BookArrivalLine(kPurArrivals, *header, *line, gateway, +1) : 0;
}

int CAfterWrite::OnWTArrivals(const CMessageRecord& request, const RuleContext& rules) const {
  CDbGateway& gateway = rules.gateway;
  std::unique_ptr<CTableRecord> line = LineOf("WTArrivals", request);
  std::unique_ptr<CTableRecord> header = StoredHeader("WTArrival", "WACode", *line, gateway);
  return header ? BookArrivalLine(kWTArrivals, *header, *line, gateway, +1) : 0;
}

int CAfterWrite::OnManuStores(const CMessageRecord& request, const RuleContext& rules) const {
  CDbGateway& gateway = rules.gateway;
  CManuStoresRecord line;
  line.FromText(request);
  CManuStoreRecord header;
  header.MSCode = line.MSCode;
  if (gateway.Get(header) == 0) return 0;
  return BookManuStoreLine(header.MOCode, line, gateway, +1);
}

int CAfterWrite::OnSaleDispatchs(const CMessageRecord& request, const RuleContext& rules) const {
  CDbGateway& gateway = rules.gateway;
  CSaleDispatchsRecord line;
  line.FromText(request);
  CSaleDispatchRecord header;
  header.SDCode = line.SDCode;
  if (gateway.Get(header) == 0) return 0;
  return BookDispatchLine(header, line, gateway, +1);
}

int CAfterWrite::OnSalePosts(const CMessageRecord& request, const RuleContext& rules) const {
  CDbGateway& gateway = rules.gateway;
  CSalePostsRecord line;
  line.FromText(request);
  CSalePostRecord header;
  header.SPCode = line.SPCode;
  if (gateway.Get(header) == 0) return 0;
  return BookSalePostLine(header, line, gateway, +1);
}

int CAfterWrite::OnACBankKeepings(const CMessageRecord& request, const RuleContext& rules) const {
  CDbGateway& gateway = rules.gateway;
  std::unique_ptr<CTableRecord> line = LineOf("ACBankKeepings", request);
  std::unique_ptr<CTableRecord> header = StoredHeader("ACBankKeeping", "ABKCode", *line, gateway);
  return header ? BookJournalLine(kBankJournal, *header, *line, gateway, +1) : 0;
}

int CAfterWrite::OnACLocalKeepings(const CMessageRecord& request, const RuleContext& rules) const {
  CDbGateway& gateway = rules.gateway;
  std::unique_ptr<CTableRecord> line = LineOf("ACLocalKeepings", request);
  std::unique_ptr<CTableRecord> header = StoredHeader("ACLocalKeeping", "ALKCode", *line, gateway);
  return header ? BookJournalLine(kCashJournal, *header, *line, gateway, +1) : 0;
}

int CAfterWrite::OnSaleBills(const CMessageRecord& request, const RuleContext& rules) const {
  CDbGateway& gateway = rules.gateway;
  std::unique_ptr<CTableRecord> line = LineOf("SaleBills", request);
  if (!StoredHeader("SaleBill", "SBCode", *line, gateway)) return 0;
  return BookInvoiceLine(kSalesInvoices, *line, gateway, +1);
}

int CAfterWrite::OnPurBills(const CMessageRecord& request, const RuleContext& rules) const {
  CDbGateway& gateway = rules.gateway;
  return BookInvoiceLine(kPurchaseInvoices, *LineOf("PurBills", request), gateway, +1);
}

// A receipt or payment posts even when its header is not stored: the partner is then
// looked up by the empty codes of a header never found.
int CAfterWrite::OnSaleMoneys(const CMessageRecord& request, const RuleContext& rules) const {
  CDbGateway& gateway = rules.gateway;
  std::unique_ptr<CTableRecord> line = LineOf("SaleMoneys", request);
  std::unique_ptr<CTableRecord> header = MakeRecord("SaleMoney");
  TextAt(*header, "SMCode") = TextAt(*line, "SMCode");
  gateway.Get(*header);
  return BookSettlementLine(kReceipts, *header, *line, gateway, +1);
}

int CAfterWrite::OnPurMoneys(const CMessageRecord& request, const RuleContext& rules) const {
  CDbGateway& gateway = rules.gateway;
  std::unique_ptr<CTableRecord> line = LineOf("PurMoneys", request);
  std::unique_ptr<CTableRecord> header = MakeRecord("PurMoney");
  TextAt(*header, "PMCode") = TextAt(*line, "PMCode");
  gateway.Get(*header);
  return BookSettlementLine(kPayments, *header, *line, gateway, +1);
}
