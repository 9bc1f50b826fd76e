#include <algorithm>
#include <string>
#include <vector>

#include "db/gateway.h"
#include "db/local_db.h"
#include "message/text_utils.h"
#include "platform/db/db.h"
#include "rules/costing.h"
#include "rules/layer_takes.h"
#include "tables/sales/SaleDispatchs.h"
#include "tables/stock/CurrentStock.h"
#include "tables/stock/FIFOCost.h"
#include "tables/stock/FILOCost.h"
#include "tables/stockdocs/RecordIn.h"
#include "tables/stockdocs/RecordIns.h"
#include "tables/stockdocs/RecordOut.h"
#include "tables/stockdocs/RecordOuts.h"

const CCostLayers theCostLayers;

namespace {

std::string Q(const std::string& value) { return QuoteLiteral(value, '"'); }

// What the FIFO and FILO twins differ in: the table (through its record class), the
// direction of the walk and the current-cost column of the stock row.
template <class Layer>
struct Direction {
  const char* order;
  double CCurrentStockRecord::*current;
};

const Direction<CFIFOCostRecord> kFifo{" order by EnterTime ", &CCurrentStockRecord::FIFOCost};
const Direction<CFILOCostRecord> kFilo{" order by EnterTime DESC", &CCurrentStockRecord::FILOCost};

template <class Layer>
std::string Table() {
  return Layer::Desc().name;
}

// Deletes the used-up layers of every company, warehouse and item of the account set.
template <class Layer>
void PurgeUsedUp(CDbGateway& gateway) {
  gateway.DeleteAll(Table<Layer>(), "where CompCode = " + Q("done") + " ");
}

// The layers that a Jet-form selection picks, in its order. On ODBC they pass through the
// local work database's table of the same name, emptied first.
template <class Layer>
std::vector<Layer> SelectLayers(const RuleContext& rules, const std::string& selection) {
  CDbGateway& gateway = rules.gateway;
  std::vector<Layer> layers;
  Layer layer;
  if (!gateway.is_odbc()) {
    auto rs = gateway.OpenQuery(selection);
    for (; !rs->IsEOF(); rs->MoveNext()) {
      layer.GetFieldsDao(*rs);
      layers.push_back(layer);
    }
    return layers;
  }
  CLocalDb& local = rules.local();
  local.Execute("delete * from " + Table<Layer>() + " ");
  {
    auto rs = gateway.OpenQuery(selection);
    for (; !rs->IsEOF(); rs->MoveNext()) {
      layer.GetFieldsOdbc(*rs);
      local.UpsertAndNotify(layer);
    }
  }
  auto rs = local.database().Query("select * from " + Table<Layer>() + " ", plat::db::RecordsetType::Snapshot);
  for (; !rs->IsEOF(); rs->MoveNext()) {
    layer.GetFieldsDao(*rs);
    layers.push_back(layer);
  }
  return layers;
}

template <class Layer>
int AddLayer(const Direction<Layer>& d, bool only_unset, const CRecordInRecord& header,
             const CRecordInsRecord& line, CCurrentStockRecord& stock, CDbGateway& gateway) {
  if (!only_unset || stock.*d.current <= 0) {
    stock.*d.current = line.UnitCost;
    gateway.Upsert(stock);
  }
  // What the issues still posted took from the line's layer stays taken: the layer holds
  // the rest, never below nothing, and keeps the EnterTime they took it at.
  const LayerTaken taken =
      TakenFrom(gateway, Table<Layer>().c_str(), line.IDKey, header.CompCode, line.WhCode, line.InvCode);
  Layer layer;
  layer.IDKey = line.IDKey;
  layer.RICode = line.RICode;
  layer.CompCode = header.CompCode;
  layer.WhCode = line.WhCode;
  layer.InvCode = line.InvCode;
  layer.EnterTime = taken.enter_time.empty() ? NowStamp() : taken.enter_time;
  layer.Qty = std::max(0.0, line.Qty - taken.qty);
  layer.Cost = line.UnitCost;
  gateway.Upsert(layer);
  return 1;
}

template <class Layer>
int Consume(const Direction<Layer>& d, const CRecordOutRecord& header, const CRecordOutsRecord& line,
            CCurrentStockRecord& stock, const RuleContext& rules) {
  CDbGateway& gateway = rules.gateway;
  PurgeUsedUp<Layer>(gateway);
  const std::string selection = "select * from " + Table<Layer>() + " where  CompCode = " + " " + Q(header.CompCode) +
                                " " + " and WhCode = " + Q(line.WhCode) + " " + " and InvCode = " + Q(line.InvCode) +
                                " " + d.order;
  double sum = 0;
  for (Layer& layer : SelectLayers<Layer>(rules, selection)) {
    sum += layer.Qty;
    if (sum > line.Qty) {
      layer.Qty = sum - line.Qty;  // what is left of this layer
      gateway.Upsert(layer);
      stock.*d.current = layer.Cost;
      gateway.Upsert(stock);
      return 1;
    }
    layer.CompCode = "done";
    gateway.Upsert(layer);
  }
  return 1;
}

template <class Layer>
int Quote(const Direction<Layer>& d, CSaleDispatchsRecord& line, const RuleContext& rules) {
  CDbGateway& gateway = rules.gateway;
  PurgeUsedUp<Layer>(gateway);
  const std::string selection = "select * from " + Table<Layer>() + " where  1 " + " and WhCode = " + Q(line.WhCode) +
                                " " + " and InvCode = " + Q(line.InvCode) + " " + d.order;
  double qty = 0, amount = 0;
  for (const Layer& layer : SelectLayers<Layer>(rules, selection)) {
    if (qty + layer.Qty >= line.Qty) {
      if (line.Qty > 0) line.RefCost = ((line.Qty - qty) * layer.Cost + amount) / line.Qty;
      return 1;
    }
    amount += layer.Qty * layer.Cost;
    qty += layer.Qty;
  }
  return 1;
}

}  // namespace

int CCostLayers::AddFifoLayer(const CRecordInRecord& header, const CRecordInsRecord& line, CCurrentStockRecord& stock,
                              const RuleContext& rules) const {
  // A positive FIFO cost is the consumes' to change.
  return AddLayer(kFifo, true, header, line, stock, rules.gateway);
}

int CCostLayers::AddFiloLayer(const CRecordInRecord& header, const CRecordInsRecord& line, CCurrentStockRecord& stock,
                              const RuleContext& rules) const {
  // After a receipt the current FILO cost is that of the layer just added.
  return AddLayer(kFilo, false, header, line, stock, rules.gateway);
}

int CCostLayers::ConsumeFifoLayers(const CRecordOutRecord& header, const CRecordOutsRecord& line,
                                   CCurrentStockRecord& stock, const RuleContext& rules) const {
  return Consume(kFifo, header, line, stock, rules);
}

int CCostLayers::ConsumeFiloLayers(const CRecordOutRecord& header, const CRecordOutsRecord& line,
                                   CCurrentStockRecord& stock, const RuleContext& rules) const {
  return Consume(kFilo, header, line, stock, rules);
}

int CCostLayers::QuoteFifoCost(CSaleDispatchsRecord& line, const RuleContext& rules) const {
  return Quote(kFifo, line, rules);
}

int CCostLayers::QuoteFiloCost(CSaleDispatchsRecord& line, const RuleContext& rules) const {
  return Quote(kFilo, line, rules);
}
