#include "rules/unpost.h"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/gateway.h"
#include "db/local_db.h"
#include "platform/db/db.h"
#include "rules/layer_takes.h"
#include "rules/posting_kinds.h"
#include "rules/rule_support.h"
#include "tables/accounting/ACBankKeeping.h"
#include "tables/accounting/ACLocalKeeping.h"
#include "tables/planning/QualityCheck.h"
#include "tables/production/ManuOrder.h"
#include "tables/production/ManuOrders.h"
#include "tables/production/ManuStore.h"
#include "tables/production/ManuStores.h"
#include "tables/production/WTArrival.h"
#include "tables/production/WTOrder.h"
#include "tables/purchasing/PurArrival.h"
#include "tables/purchasing/PurBill.h"
#include "tables/purchasing/PurMoney.h"
#include "tables/purchasing/PurOrder.h"
#include "tables/sales/SaleBill.h"
#include "tables/sales/SaleDispatch.h"
#include "tables/sales/SaleDispatchs.h"
#include "tables/sales/SaleMoney.h"
#include "tables/sales/SaleOrder.h"
#include "tables/sales/SalePost.h"
#include "tables/sales/SalePosts.h"
#include "tables/stock/CurrentStock.h"
#include "tables/stock/CurrentStocks.h"
#include "tables/stockdocs/RecordIn.h"
#include "tables/stockdocs/RecordIns.h"
#include "tables/stockdocs/RecordList.h"
#include "tables/stockdocs/RecordOut.h"
#include "tables/stockdocs/RecordOuts.h"

const CUnpost kUnpost;

namespace {

// ---- Line undos: header as handed in, one stored line, the gateway -----------------

int UndoOrderLine(const OrderKind& kind, const CTableRecord& header, const CTableRecord& line, CDbGateway& gw) {
  std::unique_ptr<CTableRecord> stored = line.desc().make();
  TextAt(*stored, kind.code) = TextAt(header, kind.code);
  for (const char* column : kVariantColumns) TextAt(*stored, column) = TextAt(line, column);
  if (gw.GetByAltKey(*stored) == 0) return 1;
  MoveOpenOrder(gw, TextAt(header, "CompCode"), kind.warehouse, TextAt(*stored, "InvCode"),
                -(NumberAt(line, "Qty") - NumberAt(line, kind.done)));
  if (kind.books_sales_order) BookSalesOrderLine(gw, TextAt(header, "ExtCode"), line, -NumberAt(line, "Qty"));
  return 1;
}

int UndoSaleOrdersLine(const CTableRecord& h, const CTableRecord& l, CDbGateway& gw) {
  return UndoOrderLine(kSaleOrders, h, l, gw);
}
int UndoPurOrdersLine(const CTableRecord& h, const CTableRecord& l, CDbGateway& gw) {
  return UndoOrderLine(kPurOrders, h, l, gw);
}
int UndoWTOrdersLine(const CTableRecord& h, const CTableRecord& l, CDbGateway& gw) {
  return UndoOrderLine(kWTOrders, h, l, gw);
}
int UndoManuOrdersLine(const CTableRecord& h, const CTableRecord& l, CDbGateway& gw) {
  return UndoOrderLine(kManuOrders, h, l, gw);
}

int UndoPurArrivalsLine(const CTableRecord& h, const CTableRecord& l, CDbGateway& gw) {
  return BookArrivalLine(kPurArrivals, h, l, gw, -1);
}
int UndoWTArrivalsLine(const CTableRecord& h, const CTableRecord& l, CDbGateway& gw) {
  return BookArrivalLine(kWTArrivals, h, l, gw, -1);
}
int UndoSaleDispatchsLine(const CTableRecord& h, const CTableRecord& l, CDbGateway& gw) {
  return BookDispatchLine(static_cast<const CSaleDispatchRecord&>(h), static_cast<const CSaleDispatchsRecord&>(l),
                          gw, -1);
}
int UndoSalePostsLine(const CTableRecord& h, const CTableRecord& l, CDbGateway& gw) {
  return BookSalePostLine(static_cast<const CSalePostRecord&>(h), static_cast<const CSalePostsRecord&>(l), gw,
                          -1);
}
int UndoACLocalKeepingsLine(const CTableRecord& h, const CTableRecord& l, CDbGateway& gw) {
  return BookJournalLine(kCashJournal, h, l, gw, -1);
}
int UndoACBankKeepingsLine(const CTableRecord& h, const CTableRecord& l, CDbGateway& gw) {
  return BookJournalLine(kBankJournal, h, l, gw, -1);
}
int UndoPurMoneysLine(const CTableRecord& h, const CTableRecord& l, CDbGateway& gw) {
  return BookSettlementLine(kPayments, h, l, gw, -1);
}
int UndoSaleMoneysLine(const CTableRecord& h, const CTableRecord& l, CDbGateway& gw) {
  return BookSettlementLine(kReceipts, h, l, gw, -1);
}
int UndoSaleBillsLine(const CTableRecord&, const CTableRecord& l, CDbGateway& gw) {
  return BookInvoiceLine(kSalesInvoices, l, gw, -1);
}
int UndoPurBillsLine(const CTableRecord&, const CTableRecord& l, CDbGateway& gw) {
  return BookInvoiceLine(kPurchaseInvoices, l, gw, -1);
}
int UndoManuStoresLine(const CTableRecord& h, const CTableRecord& l, CDbGateway& gw) {
  return BookManuStoreLine(static_cast<const CManuStoreRecord&>(h).MOCode, static_cast<const CManuStoresRecord&>(l),
                           gw, -1);
}
int UndoQualityChecksLine(const CTableRecord&, const CTableRecord&, CDbGateway&) { return 1; }

// Stock in: the line's quantities come off stock and variant stock, the moving-average
// cost goes back to what it was before the line, and the line's two layers go.
int UndoRecordInsLine(const CTableRecord& h, const CTableRecord& l, CDbGateway& gw) {
  const auto& header = static_cast<const CRecordInRecord&>(h);
  const auto& line = static_cast<const CRecordInsRecord&>(l);
  if (!AwaitsVerifier(gw, header.RICode, "QTRK", 'E', header.Changer)) {
    CCurrentStockRecord stock;
    stock.CompCode = header.CompCode;
    stock.WhCode = line.WhCode;
    stock.InvCode = line.InvCode;
    gw.Get(stock);
    const double before = stock.Qty;
    const double remaining = before - line.Qty;
    if (remaining == 0) {
      stock.RefCost = 0;
    } else if (!StartsWith4(header.ExtCode, "XSTH")) {
      stock.RefCost = (stock.RefCost * before - line.UnitCost * line.Qty) / remaining;
    }
    stock.Qty = remaining;
    stock.BadQty -= line.BadQty;
    gw.Upsert(stock);
    MoveVariantStock(gw, header.CompCode, line, -1);
  }
  kUnpost.DeleteFifoLayer(line, gw);
  kUnpost.DeleteFiloLayer(line, gw);
  return 1;
}

// Takes the issued quantity off a stock-in line or batch-list row of the same warehouse
// and item.
template <typename Row>
void ReturnIssued(CDbGateway& gw, const CRecordOutsRecord& line) {
  Row row;
  row.IDKey = line.RIKey;
  if (gw.Get(row) == 0 || !SameText(row.WhCode, line.WhCode) || !SameText(row.InvCode, line.InvCode)) return;
  row.SumQty -= line.Qty;
  gw.Upsert(row);
}

// Stock out: the line's quantities go back on stock and variant stock, its issued quantity
// comes off the stock-in line and the batch list, and what it took from the layers goes
// back to them.
int UndoRecordOutsLine(const CTableRecord& h, const CTableRecord& l, CDbGateway& gw) {
  const auto& header = static_cast<const CRecordOutRecord&>(h);
  const auto& line = static_cast<const CRecordOutsRecord&>(l);
  if (!AwaitsVerifier(gw, header.ROCode, "QTCK", 'F', header.Changer)) {
    CCurrentStockRecord stock;
    stock.CompCode = header.CompCode;
    stock.WhCode = line.WhCode;
    stock.InvCode = line.InvCode;
    gw.Get(stock);
    stock.Qty += line.Qty;
    stock.BadQty += line.BadQty;
    gw.Upsert(stock);
    MoveVariantStock(gw, header.CompCode, line, +1);
  }
  ReturnIssued<CRecordInsRecord>(gw, line);
  ReturnIssued<CRecordListRecord>(gw, line);
  GiveBackFifoTakes(gw, line);
  GiveBackFiloTakes(gw, line);
  return 1;
}

// ---- The frame ----------------------------------------------------------------------

using LineUndo = int (*)(const CTableRecord& header, const CTableRecord& line, CDbGateway& gateway);

// The eighteen documents: header table, detail table, the code column that the header
// holds first and every line carries, and the line undo.
struct Document {
  const char* header;
  const char* lines;
  const char* code;
  LineUndo undo;
};

const Document kDocuments[] = {
    {"SaleOrder", "SaleOrders", "SOCode", UndoSaleOrdersLine},
    {"PurOrder", "PurOrders", "POCode", UndoPurOrdersLine},
    {"WTOrder", "WTOrders", "WOCode", UndoWTOrdersLine},
    {"ManuOrder", "ManuOrders", "MOCode", UndoManuOrdersLine},
    {"RecordIn", "RecordIns", "RICode", UndoRecordInsLine},
    {"RecordOut", "RecordOuts", "ROCode", UndoRecordOutsLine},
    {"PurArrival", "PurArrivals", "PACode", UndoPurArrivalsLine},
    {"WTArrival", "WTArrivals", "WACode", UndoWTArrivalsLine},
    {"SaleDispatch", "SaleDispatchs", "SDCode", UndoSaleDispatchsLine},
    {"SalePost", "SalePosts", "SPCode", UndoSalePostsLine},
    {"ACLocalKeeping", "ACLocalKeepings", "ALKCode", UndoACLocalKeepingsLine},
    {"ACBankKeeping", "ACBankKeepings", "ABKCode", UndoACBankKeepingsLine},
    {"PurMoney", "PurMoneys", "PMCode", UndoPurMoneysLine},
    {"SaleMoney", "SaleMoneys", "SMCode", UndoSaleMoneysLine},
    {"SaleBill", "SaleBills", "SBCode", UndoSaleBillsLine},
    {"PurBill", "PurBills", "PBCode", UndoPurBillsLine},
    {"ManuStore", "ManuStores", "MSCode", UndoManuStoresLine},
    {"QualityCheck", "QualityChecks", "QCCode", UndoQualityChecksLine},
};

const Document* DocumentOf(const std::string& header_table) {
  for (const Document& d : kDocuments) {
    if (header_table == d.header) return &d;
  }
  return nullptr;
}

// The stored lines of a document, all read before the first undo so that the undos may
// read and write any table. On an ODBC account set they pass through the local work
// database's table of the same name, emptied first; a line that its local upsert refuses
// is not copied and so not undone (it is still deleted with the others).
std::vector<std::unique_ptr<CTableRecord>> DocumentLines(const RuleContext& rules, const TableDesc& lines,
                                                         const std::string& select) {
  CDbGateway& gw = rules.gateway;
  if (!gw.is_odbc()) return ReadRows(gw, lines, select);
  CLocalDb& local = rules.local();
  local.Execute("delete * from " + lines.name + " ");
  for (std::unique_ptr<CTableRecord>& line : ReadRows(gw, lines, select)) local.UpsertAndNotify(*line);
  std::vector<std::unique_ptr<CTableRecord>> copied;
  auto rs = local.database().Query("select * from " + lines.name + " ", plat::db::RecordsetType::Snapshot);
  for (; !rs->IsEOF(); rs->MoveNext()) {
    copied.push_back(lines.make());
    copied.back()->GetFieldsDao(*rs);
  }
  return copied;
}

// Undoes every stored line of the document, then deletes the lines.
int RunFrame(const Document& doc, const CTableRecord& header, const RuleContext& rules) {
  CDbGateway& gw = rules.gateway;
  const TableDesc* lines = FindTableDesc(doc.lines);
  if (lines == nullptr) throw std::logic_error(std::string("undescribed table ") + doc.lines);
  const std::string code = Quoted(header.GetValue(0).AsText());
  const std::string where = std::string(" where ") + doc.code + " = " + code;
  for (const std::unique_ptr<CTableRecord>& line : DocumentLines(rules, *lines, "select * from " + lines->name + where)) {
    doc.undo(header, *line, gw);
  }
  gw.ExecuteSql("delete * from " + std::string(doc.lines) + where);
  if (std::strcmp(doc.header, "RecordIn") == 0) gw.ExecuteSql("delete * from RecordList where RICode = " + code);
  return 1;
}

int Frame(const char* header_table, const CTableRecord& header, const RuleContext& rules) {
  return RunFrame(*DocumentOf(header_table), header, rules);
}

}  // namespace

int CUnpost::UnpostSaleOrder(const CSaleOrderRecord& h, const RuleContext& rules) const { return Frame("SaleOrder", h, rules); }
int CUnpost::UnpostPurOrder(const CPurOrderRecord& h, const RuleContext& rules) const { return Frame("PurOrder", h, rules); }
int CUnpost::UnpostWTOrder(const CWTOrderRecord& h, const RuleContext& rules) const { return Frame("WTOrder", h, rules); }
int CUnpost::UnpostManuOrder(const CManuOrderRecord& h, const RuleContext& rules) const { return Frame("ManuOrder", h, rules); }
int CUnpost::UnpostRecordIn(const CRecordInRecord& h, const RuleContext& rules) const { return Frame("RecordIn", h, rules); }
int CUnpost::UnpostRecordOut(const CRecordOutRecord& h, const RuleContext& rules) const { return Frame("RecordOut", h, rules); }
int CUnpost::UnpostPurArrival(const CPurArrivalRecord& h, const RuleContext& rules) const {
  return Frame("PurArrival", h, rules);
}
int CUnpost::UnpostWTArrival(const CWTArrivalRecord& h, const RuleContext& rules) const { return Frame("WTArrival", h, rules); }
int CUnpost::UnpostSaleDispatch(const CSaleDispatchRecord& h, const RuleContext& rules) const {
  return Frame("SaleDispatch", h, rules);
}
int CUnpost::UnpostSalePost(const CSalePostRecord& h, const RuleContext& rules) const { return Frame("SalePost", h, rules); }
int CUnpost::UnpostACLocalKeeping(const CACLocalKeepingRecord& h, const RuleContext& rules) const {
  return Frame("ACLocalKeeping", h, rules);
}
int CUnpost::UnpostACBankKeeping(const CACBankKeepingRecord& h, const RuleContext& rules) const {
  return Frame("ACBankKeeping", h, rules);
}
int CUnpost::UnpostPurMoney(const CPurMoneyRecord& h, const RuleContext& rules) const { return Frame("PurMoney", h, rules); }
int CUnpost::UnpostSaleMoney(const CSaleMoneyRecord& h, const RuleContext& rules) const { return Frame("SaleMoney", h, rules); }
int CUnpost::UnpostSaleBill(const CSaleBillRecord& h, const RuleContext& rules) const { return Frame("SaleBill", h, rules); }
int CUnpost::UnpostPurBill(const CPurBillRecord& h, const RuleContext& rules) const { return Frame("PurBill", h, rules); }
int CUnpost::UnpostManuStore(const CManuStoreRecord& h, const RuleContext& rules) const { return Frame("ManuStore", h, rules); }
int CUnpost::UnpostQualityCheck(const CQualityCheckRecord& h, const RuleContext& rules) const {
  return Frame("QualityCheck", h, rules);
}

int CUnpost::Unpost(const CTableRecord& header, const RuleContext& rules) const {
  const Document* doc = DocumentOf(header.desc().name);
  return doc == nullptr ? 0 : RunFrame(*doc, header, rules);
}

bool CUnpost::HasUnpost(const char* table) { return DocumentOf(table) != nullptr; }

int CUnpost::DeleteFifoLayer(const CRecordInsRecord& line, CDbGateway& gw) const {
  return gw.ExecuteSql("delete * from FIFOCost  where IDKey = " + Quoted(line.IDKey).substr(1));
}

int CUnpost::DeleteFiloLayer(const CRecordInsRecord& line, CDbGateway& gw) const {
  return gw.ExecuteSql("delete * from FILOCost  where IDKey = " + Quoted(line.IDKey).substr(1));
}
