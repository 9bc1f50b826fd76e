#include "rules/layer_takes.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <string>
#include <unordered_map>

#include "db/gateway.h"
#include "rules/rule_support.h"
#include "tables/stock/FIFOCost.h"
#include "tables/stock/FILOCost.h"
#include "tables/stockdocs/RecordIns.h"
#include "tables/stockdocs/RecordOut.h"
#include "tables/stockdocs/RecordOuts.h"

LEDGER_DEFINE_TABLE(CostLayerTake)
LEDGER_DEFINE_TABLE(CostLayerMade)

namespace {

struct LayerTable {
  const TableDesc& (*desc)();
  const char* name;
};

const LayerTable kFifo{&CFIFOCostRecord::Desc, "FIFOCost"};
const LayerTable kFilo{&CFILOCostRecord::Desc, "FILOCost"};

std::string MarkText(int64_t mark) {
  char text[24];
  std::snprintf(text, sizeof text, "%020lld", static_cast<long long>(mark));
  return text;
}

std::vector<std::unique_ptr<CTableRecord>> LiveLayers(CDbGateway& gateway, const LayerTable& t,
                                                      const CRecordOutRecord& header,
                                                      const CRecordOutsRecord& line) {
  return ReadRows(gateway, t.desc(), std::string("select * from ") + t.name + " where CompCode = ? and WhCode = ? and InvCode = ?",
                  {TextValue(header.CompCode), TextValue(line.WhCode), TextValue(line.InvCode)});
}

// What the consumption took from one layer: the layer as seen before, and the quantity.
struct Taken {
  const LayerTable* table;
  const CTableRecord* was;
  double qty;
};

void Note(CDbGateway& gateway, const CRecordOutsRecord& line, const LayerSight& before) {
  std::vector<Taken> takes;
  std::vector<std::string> in_keys;
  for (const auto& [t, layers] : {std::pair{&kFifo, &before.fifo}, std::pair{&kFilo, &before.filo}}) {
    for (const std::unique_ptr<CTableRecord>& was : *layers) {
      std::unique_ptr<CTableRecord> now = t->desc().make();
      TextAt(*now, "IDKey") = TextAt(*was, "IDKey");
      if (gateway.Get(*now) == 0) continue;
      const double left = TextAt(*now, "CompCode") == "done" ? 0.0 : NumberAt(*now, "Qty");
      const double taken = NumberAt(*was, "Qty") - left;
      if (taken == 0) continue;
      takes.push_back({t, was.get(), taken});
      in_keys.push_back(TextAt(*was, "IDKey"));
    }
  }
  if (takes.empty()) return;
  // The generations of the layers taken from, read at once.
  const std::vector<int64_t> made = LayersMadeMarks(gateway, in_keys);
  for (size_t i = 0; i < takes.size(); ++i) {
    const CTableRecord& was = *takes[i].was;
    CCostLayerTakeRecord take;
    take.OutKey = line.IDKey;
    take.LayerTable = takes[i].table->name;
    take.IDKey = TextAt(was, "IDKey");
    // A take noted before from an earlier generation of the layer is never given back.
    const bool again = gateway.Get(take) == 1 && LayerMarkValue(take.Mark) >= made[i];
    take.ROCode = line.ROCode;
    take.RICode = TextAt(was, "RICode");
    take.CompCode = TextAt(was, "CompCode");
    take.WhCode = TextAt(was, "WhCode");
    take.InvCode = TextAt(was, "InvCode");
    take.EnterTime = TextAt(was, "EnterTime");
    take.Cost = NumberAt(was, "Cost");
    take.Qty = again ? take.Qty + takes[i].qty : takes[i].qty;
    take.Mark = MarkText(made[i]);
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
  const std::string which = " where OutKey = ? and LayerTable = ?";
  const std::vector<plat::db::Value> of_line{TextValue(line.IDKey), TextValue(t.name)};
  std::vector<std::unique_ptr<CTableRecord>> takes =
      ReadRows(gateway, CCostLayerTakeRecord::Desc(), "select * from CostLayerTake" + which, of_line);
  std::vector<std::string> in_keys;
  for (const std::unique_ptr<CTableRecord>& row : takes) in_keys.push_back(TextAt(*row, "IDKey"));
  const std::vector<int64_t> made = LayersMadeMarks(gateway, in_keys);
  for (size_t i = 0; i < takes.size(); ++i) {
    const auto& take = static_cast<const CCostLayerTakeRecord&>(*takes[i]);
    // The layer was made anew since the take: not the one taken from.
    if (made[i] > LayerMarkValue(take.Mark)) continue;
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
  gateway.DeleteAll("CostLayerTake", which, of_line);
  return 1;
}

bool IsBlankText(const std::string& text) { return text.find_first_not_of(' ') == std::string::npos; }

// The line's place: its FirstMark; in a row that an older server noted, its Mark.
int64_t PlaceOf(const CCostLayerMadeRecord& made) {
  return LayerMarkValue(IsBlankText(made.FirstMark) ? made.Mark : made.FirstMark);
}

// Gives a line that has no place (no row, or its place ended) the place `mark`; a line
// placed by the Mark of an older server's row keeps that place, now as its FirstMark.
// Whether the row changed.
bool Place(CCostLayerMadeRecord& made, bool found, const std::string& mark) {
  const int64_t place = found ? PlaceOf(made) : 0;
  if (place > 0 && !IsBlankText(made.FirstMark)) return false;
  made.FirstMark = place > 0 ? MarkText(place) : mark;
  return true;
}

// The rows of the stock-in lines, in their order, read at once; a line without one gets
// a row with its key alone.
std::vector<CCostLayerMadeRecord> ReadMade(CDbGateway& gateway, const std::vector<std::string>& in_keys) {
  auto bare = [](std::string key) {
    key.erase(key.find_last_not_of(' ') + 1);
    return key;
  };
  std::unordered_map<std::string, CCostLayerMadeRecord> found;
  // A few hundred keys a statement.
  constexpr size_t kKeysAtOnce = 200;
  for (size_t first = 0; first < in_keys.size(); first += kKeysAtOnce) {
    std::vector<plat::db::Value> params;
    const std::string keys = BoundKeyList(in_keys, first, kKeysAtOnce, params);
    for (std::unique_ptr<CTableRecord>& row :
         ReadRows(gateway, CCostLayerMadeRecord::Desc(), "select * from CostLayerMade where IDKey in (" + keys + ")",
                  params)) {
      const auto& made = static_cast<const CCostLayerMadeRecord&>(*row);
      found[bare(made.IDKey)] = made;
    }
  }
  std::vector<CCostLayerMadeRecord> rows;
  for (const std::string& key : in_keys) {
    auto it = found.find(bare(key));
    rows.push_back(it == found.end() ? CCostLayerMadeRecord() : it->second);
  }
  return rows;
}

}  // namespace

std::string NewLayerMark(int64_t after) {
  static std::atomic<int64_t> last{0};
  const int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  int64_t seen = last.load();
  int64_t mark = 0;
  do {
    mark = std::max({now, seen + 1, after + 1});
  } while (!last.compare_exchange_weak(seen, mark));
  return MarkText(mark);
}

int64_t LayerMarkValue(const std::string& mark) {
  const size_t first = mark.find_first_not_of(' ');
  if (first == std::string::npos) return 0;
  int64_t value = 0;
  std::from_chars(mark.data() + first, mark.data() + mark.size(), value);
  return value;
}

void NoteLayersMade(CDbGateway& gateway, const std::string& in_key) {
  CCostLayerMadeRecord made;
  made.IDKey = in_key;
  const bool found = gateway.Get(made) == 1;
  // The layers follow their line: made again, they are the ones the issues took from. A
  // line keeps the mark an older server gave it (above the takes of the layers it made
  // before); a line without one has none, below every take.
  if (Place(made, found, NewLayerMark()) || !found) gateway.Upsert(made);
}

void NoteLinePlaced(CDbGateway& gateway, const std::string& in_key) {
  CCostLayerMadeRecord made;
  made.IDKey = in_key;
  const bool found = gateway.Get(made) == 1;
  if (Place(made, found, NewLayerMark())) gateway.Upsert(made);
}

void ForgetLinePlace(CDbGateway& gateway, const std::string& in_key) {
  gateway.ExecuteSql("update CostLayerMade set FirstMark = ? where IDKey = ?",
                     {TextValue(MarkText(0)), TextValue(in_key)});
}

void ForgetLinePlaces(CDbGateway& gateway, const std::string& in_keys_select,
                      const std::vector<plat::db::Value>& params) {
  std::vector<plat::db::Value> all{TextValue(MarkText(0))};
  all.insert(all.end(), params.begin(), params.end());
  gateway.ExecuteSql("update CostLayerMade set FirstMark = ? where IDKey in (" + in_keys_select + ")", all);
}

std::vector<int64_t> LayersMadeMarks(CDbGateway& gateway, const std::vector<std::string>& in_keys) {
  std::vector<int64_t> marks;
  for (const CCostLayerMadeRecord& made : ReadMade(gateway, in_keys)) marks.push_back(LayerMarkValue(made.Mark));
  return marks;
}

std::vector<int64_t> LinePlaces(CDbGateway& gateway, const std::vector<std::string>& in_keys) {
  std::vector<int64_t> places;
  for (const CCostLayerMadeRecord& made : ReadMade(gateway, in_keys)) places.push_back(PlaceOf(made));
  return places;
}

LayerSight SightLayers(CDbGateway& gateway, const CRecordOutRecord& header, const CRecordOutsRecord& line) {
  LayerSight sight;
  sight.fifo = LiveLayers(gateway, kFifo, header, line);
  sight.filo = LiveLayers(gateway, kFilo, header, line);
  return sight;
}

void NoteTakes(CDbGateway& gateway, const CRecordOutsRecord& line, const LayerSight& before) {
  Note(gateway, line, before);
}

LayerTaken TakenFrom(CDbGateway& gateway, const char* table, const std::string& in_key, const std::string& company,
                     const std::string& warehouse, const std::string& item) {
  LayerTaken taken;
  const int64_t made = LayersMadeMarks(gateway, {in_key}).front();
  for (const std::unique_ptr<CTableRecord>& row :
       ReadRows(gateway, CCostLayerTakeRecord::Desc(), "select * from CostLayerTake where IDKey = ? and LayerTable = ?",
                {TextValue(in_key), TextValue(table)})) {
    const auto& take = static_cast<const CCostLayerTakeRecord&>(*row);
    // An earlier generation of the layer, or a layer of another item under the key.
    if (made > LayerMarkValue(take.Mark)) continue;
    if (!SameText(take.CompCode, company) || !SameText(take.WhCode, warehouse) || !SameText(take.InvCode, item)) {
      continue;
    }
    taken.qty += take.Qty;
    taken.enter_time = take.EnterTime;
    taken.issues.push_back(take.ROCode);
  }
  return taken;
}

int GiveBackFifoTakes(CDbGateway& gateway, const CRecordOutsRecord& line) { return GiveBack(gateway, kFifo, line); }
int GiveBackFiloTakes(CDbGateway& gateway, const CRecordOutsRecord& line) { return GiveBack(gateway, kFilo, line); }
