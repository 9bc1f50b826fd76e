// The costing operations that the postings call, done here on the request's gateway.
// FIFOCost and FILOCost are twins that differ only in their table, the direction of the
// walk and the current-cost column of the stock row, so one routine serves both.
#include "rules/costing_bridge.h"

#include <cmath>
#include <memory>
#include <vector>

#include "db/gateway.h"
#include "message/text_utils.h"
#include "rules/rule_support.h"
#include "tables/partners/Customer.h"
#include "tables/stock/CurrentStock.h"
#include "tables/stock/FIFOCost.h"
#include "tables/stock/FILOCost.h"
#include "tables/stockdocs/RecordIn.h"
#include "tables/stockdocs/RecordIns.h"
#include "tables/stockdocs/RecordOut.h"
#include "tables/stockdocs/RecordOuts.h"
#include "tables/system/GlobalConfig.h"

namespace {

struct LayerTable {
  const TableDesc& (*desc)();
  const char* name;
  const char* order;                  // the walk of a consumption
  double CCurrentStockRecord::*cost;  // the item's current cost of this table
  bool always_set_on_add;             // FILO: the newest layer's cost is the current one
};

const LayerTable kFifo{&CFIFOCostRecord::Desc, "FIFOCost", " order by EnterTime ", &CCurrentStockRecord::FIFOCost,
                       false};
const LayerTable kFilo{&CFILOCostRecord::Desc, "FILOCost", " order by EnterTime DESC",
                       &CCurrentStockRecord::FILOCost, true};

int AddLayer(const LayerTable& t, const CRecordInRecord& header, const CRecordInsRecord& line,
             CCurrentStockRecord& stock, CDbGateway& gateway) {
  if (t.always_set_on_add || !(stock.*t.cost > 0)) {
    stock.*t.cost = line.UnitCost;
    gateway.Upsert(stock);
  }
  std::unique_ptr<CTableRecord> layer = t.desc().make();
  TextAt(*layer, "IDKey") = line.IDKey;
  TextAt(*layer, "RICode") = line.RICode;
  TextAt(*layer, "CompCode") = header.CompCode;
  TextAt(*layer, "WhCode") = line.WhCode;
  TextAt(*layer, "InvCode") = line.InvCode;
  TextAt(*layer, "EnterTime") = NowStamp();
  NumberAt(*layer, "Qty") = line.Qty;
  NumberAt(*layer, "Cost") = line.UnitCost;
  gateway.Upsert(*layer);
  return 1;
}

int ConsumeLayers(const LayerTable& t, const CRecordOutRecord& header, const CRecordOutsRecord& line,
                  CCurrentStockRecord& stock, CDbGateway& gateway) {
  const std::string table = t.name;
  gateway.ExecuteSql("delete * from " + table + " where CompCode = " + Quoted("done"));
  const std::string select = "select * from " + table + " where  CompCode = " + Quoted(header.CompCode) +
                             " and WhCode = " + Quoted(line.WhCode) + " and InvCode = " + Quoted(line.InvCode) +
                             t.order;
  double sum = 0;
  for (std::unique_ptr<CTableRecord>& layer : ReadRows(gateway, t.desc(), select)) {
    double& qty = NumberAt(*layer, "Qty");
    sum += qty;
    if (sum > line.Qty) {
      qty = sum - line.Qty;
      gateway.Upsert(*layer);
      stock.*t.cost = NumberAt(*layer, "Cost");
      gateway.Upsert(stock);
      break;
    }
    TextAt(*layer, "CompCode") = "done";
    gateway.Upsert(*layer);
  }
  return 1;
}

}  // namespace

namespace costing {

int AddFifoLayer(const CRecordInRecord& header, const CRecordInsRecord& line, CCurrentStockRecord& stock,
                 CDbGateway& gateway) {
  return AddLayer(kFifo, header, line, stock, gateway);
}
int AddFiloLayer(const CRecordInRecord& header, const CRecordInsRecord& line, CCurrentStockRecord& stock,
                 CDbGateway& gateway) {
  return AddLayer(kFilo, header, line, stock, gateway);
}
int ConsumeFifoLayers(const CRecordOutRecord& header, const CRecordOutsRecord& line, CCurrentStockRecord& stock,
                      CDbGateway& gateway) {
  return ConsumeLayers(kFifo, header, line, stock, gateway);
}
int ConsumeFiloLayers(const CRecordOutRecord& header, const CRecordOutsRecord& line, CCurrentStockRecord& stock,
                      CDbGateway& gateway) {
  return ConsumeLayers(kFilo, header, line, stock, gateway);
}

int AccrueCustomerPoints(CCustomerRecord& customer, const CGlobalConfigRecord& rule) {
  const double step = TextToDouble(rule.content);
  const double points = TextToDouble(rule.tt);
  if (step < 1 || points < 1) return 0;
  // All whole steps at once: a large amount moves in one go, exactly as far as one step
  // at a time would move it.
  if (customer.LRMoney >= step || customer.LRMoney <= -step) {
    const double steps = std::floor(std::fabs(customer.LRMoney) / step);
    const double sign = customer.LRMoney > 0 ? 1.0 : -1.0;
    customer.LRMoney -= sign * steps * step;
    customer.LastMoney += sign * steps * points;
  }
  return 1;
}

}  // namespace costing
