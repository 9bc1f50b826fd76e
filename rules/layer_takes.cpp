#include "rules/layer_takes.h"

#include <string>

#include "db/gateway.h"
#include "rules/rule_support.h"
#include "tables/stock/FIFOCost.h"
#include "tables/stock/FILOCost.h"
#include "tables/stockdocs/RecordIns.h"
#include "tables/stockdocs/RecordOut.h"
#include "tables/stockdocs/RecordOuts.h"

LEDGER_DEFINE_TABLE(CostLayerTake)

namespace {

struct LayerTable {
  const TableDesc& (*desc)();
  const char* name;
};

const LayerTable kFifo{&CFIFOCostRecord::Desc, "FIFOCost"};
const LayerTable kFilo{&CFILOCostRecord::Desc, "FILOCost"};

std::vector<std::unique_ptr<CTableRecord>> LiveLayers(CDbGateway& gateway, const LayerTable& t,
                                                      const CRecordOutRecord& header,
                                                      const CRecordOutsRecord& line) {
  return ReadRows(gateway, t.desc(),
                  std::string("select * from ") + t.name + " where  CompCode = " + Quoted(header.CompCode) +
                      " and WhCode = " + Quoted(line.WhCode) + " and InvCode = " + Quoted(line.InvCode));
}

void Note(CDbGateway& gateway, const LayerTable& t, const CRecordOutsRecord& line,
          const std::vector<std::unique_ptr<CTableRecord>>& before) {
  for (const std::unique_ptr<CTableRecord>& was : before) {
    std::unique_ptr<CTableRecord> now = t.desc().make();
    TextAt(*now, "IDKey") = TextAt(*was, "IDKey");
    if (gateway.Get(*now) == 0) continue;
    const double left = TextAt(*now, "CompCode") == "done" ? 0.0 : NumberAt(*now, "Qty");
    const double taken = NumberAt(*was, "Qty") - left;
    if (taken == 0) continue;
    CCostLayerTakeRecord take;
    take.OutKey = line.IDKey;
    take.LayerTable = t.name;
    take.IDKey = TextAt(*was, "IDKey");
    const bool again = gateway.Get(take) == 1;
    take.ROCode = line.ROCode;
    take.RICode = TextAt(*was, "RICode");
    take.CompCode = TextAt(*was, "CompCode");
    take.WhCode = TextAt(*was, "WhCode");
    take.InvCode = TextAt(*was, "InvCode");
    take.EnterTime = TextAt(*was, "EnterTime");
    take.Cost = NumberAt(*was, "Cost");
    take.Qty = again ? take.Qty + taken : taken;
    gateway.Upsert(take);
  }
}

// A used-up layer that a later consumption removed is made again only for a stock-in line
// that is still stored and posted.
bool StockInLineStands(CDbGateway& gateway, const std::string& id_key) {
  CRecordInsRecord in;
  in.IDKey = id_key;
  return gateway.Get(in) == 1 && in.ValidDate != "cv";
}

int GiveBack(CDbGateway& gateway, const LayerTable& t, const CRecordOutsRecord& line) {
  const std::string which = " where OutKey = " + Quoted(line.IDKey) + " and LayerTable = " + Quoted(t.name);
  for (std::unique_ptr<CTableRecord>& row :
       ReadRows(gateway, CCostLayerTakeRecord::Desc(), "select * from CostLayerTake " + which)) {
    const auto& take = static_cast<const CCostLayerTakeRecord&>(*row);
    std::unique_ptr<CTableRecord> layer = t.desc().make();
    TextAt(*layer, "IDKey") = take.IDKey;
    std::string& company = TextAt(*layer, "CompCode");
    double& qty = NumberAt(*layer, "Qty");
    if (gateway.Get(*layer) == 1) {
      if (!SameText(TextAt(*layer, "EnterTime"), take.EnterTime)) continue;
      if (company == "done") {
        if (take.Qty <= 0) continue;
        company = take.CompCode;
        qty = take.Qty;
      } else {
        qty += take.Qty;
      }
    } else {
      if (take.Qty <= 0 || !StockInLineStands(gateway, take.IDKey)) continue;
      TextAt(*layer, "RICode") = take.RICode;
      company = take.CompCode;
      TextAt(*layer, "WhCode") = take.WhCode;
      TextAt(*layer, "InvCode") = take.InvCode;
      TextAt(*layer, "EnterTime") = take.EnterTime;
      qty = take.Qty;
      NumberAt(*layer, "Cost") = take.Cost;
    }
    gateway.Upsert(*layer);
  }
  gateway.ExecuteSql("delete * from CostLayerTake " + which);
  return 1;
}

}  // namespace

LayerSight SightLayers(CDbGateway& gateway, const CRecordOutRecord& header, const CRecordOutsRecord& line) {
  LayerSight sight;
  sight.fifo = LiveLayers(gateway, kFifo, header, line);
  sight.filo = LiveLayers(gateway, kFilo, header, line);
  return sight;
}

void NoteTakes(CDbGateway& gateway, const CRecordOutsRecord& line, const LayerSight& before) {
  Note(gateway, kFifo, line, before.fifo);
  Note(gateway, kFilo, line, before.filo);
}

int GiveBackFifoTakes(CDbGateway& gateway, const CRecordOutsRecord& line) { return GiveBack(gateway, kFifo, line); }
int GiveBackFiloTakes(CDbGateway& gateway, const CRecordOutsRecord& line) { return GiveBack(gateway, kFilo, line); }
