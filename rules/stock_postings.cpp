#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/gateway.h"
#include "rules/costing.h"
#include "rules/documents.h"
#include "rules/layer_takes.h"
#include "rules/line_bookings.h"
#include "rules/line_postings.h"
#include "rules/posting_kinds.h"
#include "rules/rule_support.h"
#include "tables/organisation/Warehouse.h"
#include "tables/stock/CurrentStock.h"
#include "tables/stockdocs/RecordIn.h"
#include "tables/stockdocs/RecordIns.h"
#include "tables/stockdocs/RecordList.h"
#include "tables/stockdocs/RecordOut.h"
#include "tables/stockdocs/RecordOuts.h"

const CStockInLines kStockInLines;
const CStockOutLines kStockOutLines;

namespace {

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

// The stock row of the line's warehouse and item; `stored`, where given, says whether it is.
CCurrentStockRecord StockOf(CDbGateway& gateway, const std::string& company, const CTableRecord& line,
                            std::optional<bool>* stored = nullptr) {
  CCurrentStockRecord stock;
  stock.CompCode = company;
  stock.WhCode = TextAt(line, "WhCode");
  stock.InvCode = TextAt(line, "InvCode");
  const bool found = gateway.Get(stock) == 1;
  if (stored != nullptr) *stored = found;
  return stock;
}

// Moves the stock row (as read) and the variant stock by direction x the quantities of a
// stock line, the row's moving-average cost by `mode` at the line's unit cost, and stores
// the stock row (`stored`: whether it was found stored, where known).
void MoveStock(CDbGateway& gateway, CLineBook& book, const std::string& company, const CTableRecord& line,
               CCurrentStockRecord& stock, int direction, StockMode mode, double unit_cost = 0,
               std::optional<bool> stored = std::nullopt) {
  book.Stock(stock, direction * NumberAt(line, "Qty"), unit_cost, mode);
  book.Add(stock, "BadQty", direction * NumberAt(line, "BadQty"));
  book.Store(gateway, stock, stored);
  MoveVariantStock(gateway, book, company, line, direction);
}

bool SameItem(const CTableRecord& a, const CTableRecord& b) {
  return SameText(TextAt(a, "WhCode"), TextAt(b, "WhCode")) && SameText(TextAt(a, "InvCode"), TextAt(b, "InvCode"));
}

// The batch-list row of a stock-in line as its issued quantity (SumQty) stands.
CRecordListRecord ListRowOf(CDbGateway& gateway, const CRecordInsRecord& in) {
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
  return row;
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
      gateway.DeleteAll("RecordList", "where IDKey = ?", {TextValue(listed.IDKey)});
    } else {
      gateway.Upsert(listed);
    }
    return;
  }
  CRecordInsRecord in;
  in.IDKey = line.RIKey;
  if (gateway.Get(in) == 0 || !SameItem(in, line) || !(in.SumQty < in.Qty)) return;
  CRecordListRecord row = ListRowOf(gateway, in);
  gateway.Upsert(row);
}

// Takes the issued quantity off a stock-in line or batch-list row of the same warehouse
// and item.
template <typename Row>
void ReturnIssued(CDbGateway& gateway, const CRecordOutsRecord& line) {
  Row row;
  row.IDKey = line.RIKey;
  if (gateway.Get(row) == 0 || !SameText(row.WhCode, line.WhCode) || !SameText(row.InvCode, line.InvCode)) return;
  row.SumQty -= line.Qty;
  gateway.Upsert(row);
}

// The layer of a stock-in line in one of the two layer tables, removed whatever is left
// in it (a layer left there fails the request).
void DeleteLayer(const char* table, const CRecordInsRecord& line, CDbGateway& gateway) {
  gateway.DeleteAll(table, " where IDKey = ?", {TextValue(line.IDKey)});
}

// The line's row of the batch list, as the issues keep it: made once some of the line is
// issued, counting what is, and gone while none of it is or once all of it is.
void SyncBatchList(CDbGateway& gateway, const CRecordInsRecord& line) {
  CRecordListRecord listed;
  listed.IDKey = line.IDKey;
  if (line.SumQty > 0 && line.SumQty < line.Qty) {
    CRecordListRecord row = ListRowOf(gateway, line);
    gateway.Upsert(row);
  } else if (gateway.Get(listed) == 1) {
    gateway.DeleteAll("RecordList", "where IDKey = ?", {TextValue(line.IDKey)});
  }
}

}  // namespace

bool SaveCountsIssues(const TableDesc& table) { return &table == &CRecordInsRecord::Desc(); }

void SyncBatchList(CDbGateway& gateway, const std::string& in_key) {
  CRecordInsRecord in;
  in.IDKey = in_key;
  if (gateway.Get(in) == 1) SyncBatchList(gateway, in);
}

// The issue lines noted with their bookings that count on the stock-in line `line` but
// booked less on it than their quantity (posted while it was not stored, or under a line
// of the key that went since) book the rest now, in their own entries: taking one back
// then takes off the line what it counts there.
void BookEarlierIssues(CDbGateway& gateway, const CRecordInsRecord& line) {
  auto rs = gateway.OpenQuery(
      "select RecordOuts.IDKey, RecordOuts.Qty from RecordOuts, LinePosting where RecordOuts.RIKey = ? and "
      "RecordOuts.WhCode = ? and RecordOuts.InvCode = ? and LinePosting.LineTable = ? and "
      "LinePosting.IDKey = RecordOuts.IDKey and LinePosting.Posted >= ?",
      {TextValue(line.IDKey), TextValue(line.WhCode), TextValue(line.InvCode), TextValue("RecordOuts"),
       plat::db::Value::Long(kPostedBooked)});
  std::vector<std::pair<std::string, double>> issues;
  for (; !rs->IsEOF(); rs->MoveNext()) issues.emplace_back(rs->GetValue(0).AsText(), rs->GetValue(1).AsDouble());
  rs.reset();
  for (const auto& [issue, qty] : issues) {
    const double booked = BookedBy(gateway, "RecordOuts", issue, "RecordIns", KeyOfRow(line), "SumQty");
    if (booked == qty) continue;
    CLineBook book("RecordOuts", issue);
    CRecordInsRecord counted = line;
    book.Add(counted, "SumQty", qty - booked);
    book.BatchList(line.IDKey, qty - booked);
    book.Note(gateway);
  }
}

int SaveStockInLine(CTableRecord& l, CDbGateway& gateway) {
  auto& line = static_cast<CRecordInsRecord&>(l);
  // The issue lines of the same warehouse and item that draw on the line, but those that
  // posted nothing.
  auto rs = gateway.OpenQuery("select sum(Qty), count(*) from RecordOuts where RIKey = ? and WhCode = ? and InvCode = ?" +
                                  ExceptNotPosted("RecordOuts"),
                              {TextValue(line.IDKey), TextValue(line.WhCode), TextValue(line.InvCode)});
  line.SumQty = rs->IsEOF() || rs->GetValue(0).IsNull() ? 0.0 : rs->GetValue(0).AsDouble();
  const bool drawn_on = !rs->IsEOF() && !rs->GetValue(1).IsNull() && rs->GetValue(1).AsDouble() > 0;
  rs.reset();
  // Only a line that issues draw on can have some whose count it still lacks.
  if (drawn_on) BookEarlierIssues(gateway, line);
  const int saved = gateway.Upsert(line);
  if (saved == 0) return 0;
  SyncBatchList(gateway, line);
  return saved;
}

int CStockInLines::Post(const Document& doc, const CTableRecord& l, const RuleContext& rules, PostedTo& to,
                        CLineBook& book) const {
  CDbGateway& gateway = rules.gateway;
  const auto& line = static_cast<const CRecordInsRecord&>(l);
  CRecordInRecord header;
  // A line that does not post keeps its place all the same (it may post on a later save).
  if (line.ValidDate == "cv") {
    NoteLinePlaced(gateway, line.IDKey);
    return kPostedNothing;
  }
  if (!ReadHeader(doc, line, gateway, header)) {
    NoteLinePlaced(gateway, line.IDKey);
    return kPostedNothing | kHeaderNotStored;
  }
  to.company = header.CompCode;
  if (header.VouchType != "99") MarkWarehouse(gateway, line.WhCode, header.CompCode);
  std::optional<bool> stored;
  CCurrentStockRecord stock = StockOf(gateway, header.CompCode, line, &stored);
  if (!AwaitsVerifier(gateway, header.RICode, "QTRK", 'E', header.Verifier)) {
    // A sales return keeps the moving-average cost.
    MoveStock(gateway, book, header.CompCode, line, stock, +1,
              StartsWith4(header.ExtCode, "XSTH") ? StockMode::KeepCost : StockMode::Average, line.UnitCost, stored);
  }
  theCostLayers.AddFifoLayer(header, line, stock, rules);
  theCostLayers.AddFiloLayer(header, line, stock, rules);
  book.Layer("FIFOCost", line.IDKey, line.Qty, line.UnitCost);
  book.Layer("FILOCost", line.IDKey, line.Qty, line.UnitCost);
  NoteLayersMade(gateway, line.IDKey);
  return 1;
}

// The line's quantities come off stock and variant stock, the moving-average cost goes
// back to what it was before the line, and the line's two layers and its place go.
int CStockInLines::Undo(const Document&, const CTableRecord& h, const CTableRecord& l,
                        const RuleContext& rules, const LineNote& note) const {
  CDbGateway& gateway = rules.gateway;
  CRecordInRecord header = static_cast<const CRecordInRecord&>(h);
  if (note.kept()) header.CompCode = note.to.company;
  const auto& line = static_cast<const CRecordInsRecord&>(l);
  if (!AwaitsVerifier(gateway, header.RICode, "QTRK", 'E', header.Changer)) {
    CCurrentStockRecord stock = StockOf(gateway, header.CompCode, line);
    const double remaining = stock.Qty - line.Qty;
    if (remaining == 0) {
      stock.RefCost = 0;
    } else if (!StartsWith4(header.ExtCode, "XSTH")) {
      stock.RefCost = (stock.RefCost * stock.Qty - line.UnitCost * line.Qty) / remaining;
    }
    CLineBook recomputed;
    MoveStock(gateway, recomputed, header.CompCode, line, stock, -1, StockMode::Issue);
  }
  DeleteLayer("FIFOCost", line, gateway);
  DeleteLayer("FILOCost", line, gateway);
  return 1;
}

// What it took from the layers goes back to them.
void CStockOutLines::TakenBack(const Document&, const CTableRecord& l, const RuleContext& rules) const {
  const auto& line = static_cast<const CRecordOutsRecord&>(l);
  GiveBackFifoTakes(rules.gateway, line);
  GiveBackFiloTakes(rules.gateway, line);
}

int CStockOutLines::Post(const Document& doc, const CTableRecord& l, const RuleContext& rules, PostedTo& to,
                         CLineBook& book) const {
  CDbGateway& gateway = rules.gateway;
  const auto& line = static_cast<const CRecordOutsRecord&>(l);
  if (line.ValidDate == "cv") return kPostedNothing;
  CRecordOutRecord header;
  if (!ReadHeader(doc, line, gateway, header)) return kPostedNothing | kHeaderNotStored;
  to.company = header.CompCode;
  MarkWarehouse(gateway, line.WhCode, header.CompCode);
  std::optional<bool> stored;
  CCurrentStockRecord stock = StockOf(gateway, header.CompCode, line, &stored);
  if (!AwaitsVerifier(gateway, header.ROCode, "QTCK", 'F', header.Verifier)) {
    MoveStock(gateway, book, header.CompCode, line, stock, -1, StockMode::Issue, 0, stored);
  }
  CRecordInsRecord in;
  in.IDKey = line.RIKey;
  if (gateway.Get(in) == 1 && SameItem(in, line)) {
    book.Add(in, "SumQty", line.Qty);
    book.Store(gateway, in, true);
    book.BatchList(in.IDKey, line.Qty);
  }
  CountOnBatchList(gateway, line);
  const LayerSight before = SightLayers(gateway, header, line);
  theCostLayers.ConsumeFifoLayers(header, line, stock, rules);
  theCostLayers.ConsumeFiloLayers(header, line, stock, rules);
  NoteTakes(gateway, line, before);
  return 1;
}

// The line's quantities go back on stock and variant stock, its issued quantity comes off
// the stock-in line and the batch list, and what it took from the layers goes back to them.
int CStockOutLines::Undo(const Document&, const CTableRecord& h, const CTableRecord& l,
                         const RuleContext& rules, const LineNote& note) const {
  CDbGateway& gateway = rules.gateway;
  CRecordOutRecord header = static_cast<const CRecordOutRecord&>(h);
  if (note.kept()) header.CompCode = note.to.company;
  const auto& line = static_cast<const CRecordOutsRecord&>(l);
  if (!AwaitsVerifier(gateway, header.ROCode, "QTCK", 'F', header.Changer)) {
    CCurrentStockRecord stock = StockOf(gateway, header.CompCode, line);
    CLineBook recomputed;
    MoveStock(gateway, recomputed, header.CompCode, line, stock, +1, StockMode::Issue);
  }
  ReturnIssued<CRecordInsRecord>(gateway, line);
  ReturnIssued<CRecordListRecord>(gateway, line);
  GiveBackFifoTakes(gateway, line);
  GiveBackFiloTakes(gateway, line);
  return 1;
}
