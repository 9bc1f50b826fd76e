// Stock costing on SQLite and on PostgreSQL: FIFO and FILO layers added, consumed across
// several layers and quoted, and the month-end snapshot of a small month taken by the
// "DoCurrentStockMonth" command (months of posted documents: stock_month_test.cpp).
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "message/text_utils.h"
#include "platform/text.h"
#include "rules/costing.h"
#include "tables/sales/SaleDispatchs.h"
#include "tables/stock/CurrentStock.h"
#include "tables/stock/CurrentStockMonth.h"
#include "tables/stock/FIFOCost.h"
#include "tables/stock/FILOCost.h"
#include "tables/stock/InventoryProp.h"
#include "tables/stockdocs/RecordIn.h"
#include "tables/stockdocs/RecordIns.h"
#include "tables/stockdocs/RecordOut.h"
#include "tables/stockdocs/RecordOuts.h"
#include "tables/system/GlobalConfig.h"
#include "tests/rules/rules_fixture.h"

namespace {

using plat::db::Value;
using testdb::Kind;

void SetText(CTableRecord& r, const char* column, const std::string& v) {
  r.SetValue(r.desc().FindColumn(column), Value::Text(v));
}
void SetDouble(CTableRecord& r, const char* column, double v) {
  r.SetValue(r.desc().FindColumn(column), Value::Double(v));
}
std::string Text(const CTableRecord& r, const char* column) {
  return r.GetValue(r.desc().FindColumn(column)).AsText();
}
double Number(const CTableRecord& r, const char* column) {
  return r.GetValue(r.desc().FindColumn(column)).AsDouble();
}

class CostLayersTest : public testrules::RulesTest {
 protected:
  struct Layer {
    const char* id;
    const char* company;
    const char* time;
    double qty, cost;
  };

  // Layers of warehouse W1 and item I1 (in both tables): three of company 001, an older
  // one of company 002 and a used-up one that the next consume or quote removes.
  void PutLayers(const std::string& table) {
    gw_->ExecuteSql("delete * from " + table + " ");
    const Layer layers[] = {
        {"L1", "001", "20260301-10:00:00", 5, 10}, {"L2", "001", "20260301-11:00:00", 5, 20},
        {"L3", "001", "20260301-12:00:00", 4, 30}, {"L4", "002", "20260301-09:00:00", 6, 7},
        {"L5", "done", "20260301-08:00:00", 9, 1},
    };
    for (const Layer& l : layers) {
      std::unique_ptr<CTableRecord> r = FindTableDesc(table)->make();
      SetText(*r, "IDKey", l.id);
      SetText(*r, "RICode", "R1");
      SetText(*r, "CompCode", l.company);
      SetText(*r, "WhCode", "W1");
      SetText(*r, "InvCode", "I1");
      SetText(*r, "EnterTime", l.time);
      SetDouble(*r, "Qty", l.qty);
      SetDouble(*r, "Cost", l.cost);
      Put(*r);
    }
  }

  // "id:company:quantity" of every layer of the table, by id.
  std::vector<std::string> Layers(const std::string& table) {
    std::vector<std::string> out;
    auto rs = gw_->OpenQuery("select * from " + table + " order by IDKey");
    std::unique_ptr<CTableRecord> r = FindTableDesc(table)->make();
    for (; !rs->IsEOF(); rs->MoveNext()) {
      if (gw_->is_odbc()) r->GetFieldsOdbc(*rs); else r->GetFieldsDao(*rs);
      out.push_back(Text(*r, "IDKey") + ":" + Text(*r, "CompCode") + ":" + FormatFixed(Number(*r, "Qty"), 0, 0));
    }
    return out;
  }

  CCurrentStockRecord Stock(double fifo, double filo) {
    CCurrentStockRecord s;
    s.CompCode = "001";
    s.WhCode = "W1";
    s.InvCode = "I1";
    s.Qty = 14;
    s.FIFOCost = fifo;
    s.FILOCost = filo;
    Put(s);
    return s;
  }

  CCurrentStockRecord StoredStock() {
    CCurrentStockRecord s;
    s.CompCode = "001";
    s.WhCode = "W1";
    s.InvCode = "I1";
    EXPECT_EQ(gw_->Get(s), 1);
    return s;
  }
};

TEST_P(CostLayersTest, ConsumeWalksTheLayersOfItsCompanyInOrder) {
  struct Case {
    const char* name;
    bool fifo;
    double qty;
    std::vector<std::string> layers;  // L5 ("done") is gone after every consume
    double current;                   // the stock row's FIFOCost or FILOCost (99 before)
  } cases[] = {
      {"FIFO 7: the oldest used up", true, 7, {"L1:done:5", "L2:001:3", "L3:001:4", "L4:002:6"}, 20},
      {"FILO 7: the newest used up", false, 7, {"L1:001:5", "L2:001:2", "L3:done:4", "L4:002:6"}, 20},
      {"FIFO 12 across three layers", true, 12, {"L1:done:5", "L2:done:5", "L3:001:2", "L4:002:6"}, 30},
      {"FILO 12 across three layers", false, 12, {"L1:001:2", "L2:done:5", "L3:done:4", "L4:002:6"}, 10},
      {"FIFO exactly one layer", true, 5, {"L1:done:5", "L2:001:5", "L3:001:4", "L4:002:6"}, 20},
      {"FIFO 0 costs from the first layer", true, 0, {"L1:001:5", "L2:001:5", "L3:001:4", "L4:002:6"}, 10},
      {"FILO -3 goes back onto the first layer", false, -3, {"L1:001:5", "L2:001:5", "L3:001:7", "L4:002:6"}, 30},
      {"FIFO beyond every layer leaves the cost", true, 20, {"L1:done:5", "L2:done:5", "L3:done:4", "L4:002:6"}, 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string table = c.fifo ? "FIFOCost" : "FILOCost";
    PutLayers(table);
    CCurrentStockRecord stock = Stock(99, 99);
    CRecordOutRecord header;
    header.ROCode = "O1";
    header.CompCode = "001";
    CRecordOutsRecord line;
    line.ROCode = "O1";
    line.WhCode = "W1";
    line.InvCode = "I1";
    line.Qty = c.qty;
    {
      plat::db::Transaction transaction(gw_->database());
      if (c.fifo) {
        EXPECT_EQ(theCostLayers.ConsumeFifoLayers(header, line, stock, Rules()), 1);
      } else {
        EXPECT_EQ(theCostLayers.ConsumeFiloLayers(header, line, stock, Rules()), 1);
      }
      transaction.Commit();
    }
    EXPECT_EQ(Layers(table), c.layers);
    const CCurrentStockRecord stored = StoredStock();
    EXPECT_EQ(c.fifo ? stored.FIFOCost : stored.FILOCost, c.current);
    EXPECT_EQ(c.fifo ? stored.FILOCost : stored.FIFOCost, 99);  // the twin's column stays
  }
}

TEST_P(CostLayersTest, QuoteCountsEveryCompanyAndConsumesNothing) {
  struct Case {
    const char* name;
    bool fifo;
    double qty;
    double ref_cost;  // 1.5 before
  } cases[] = {
      {"FIFO 7 takes in the other company's older layer", true, 7, (6 * 7 + 1 * 10) / 7.0},
      {"FILO 7", false, 7, (4 * 30 + 3 * 20) / 7.0},
      {"FIFO exactly the first layer", true, 6, 7},
      {"FIFO across every layer", true, 20, (6 * 7 + 5 * 10 + 5 * 20 + 4 * 30) / 20.0},
      {"FIFO beyond every layer keeps the cost", true, 21, 1.5},
      {"FILO 0 keeps the cost", false, 0, 1.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string table = c.fifo ? "FIFOCost" : "FILOCost";
    PutLayers(table);
    CSaleDispatchsRecord line;
    line.WhCode = "W1";
    line.InvCode = "I1";
    line.Qty = c.qty;
    line.RefCost = 1.5;
    if (c.fifo) {
      EXPECT_EQ(theCostLayers.QuoteFifoCost(line, Rules()), 1);
    } else {
      EXPECT_EQ(theCostLayers.QuoteFiloCost(line, Rules()), 1);
    }
    EXPECT_DOUBLE_EQ(line.RefCost, c.ref_cost);
    EXPECT_EQ(Layers(table), (std::vector<std::string>{"L1:001:5", "L2:001:5", "L3:001:4", "L4:002:6"}));
  }
}

TEST_P(CostLayersTest, AddMakesTheLineItsLayerAndSetsTheCurrentCosts) {
  CRecordInRecord header;
  header.RICode = "R9";
  header.CompCode = "001";
  CRecordInsRecord line;
  line.IDKey = "R9-1";
  line.RICode = "R9";
  line.WhCode = "W1";
  line.InvCode = "I1";
  line.Qty = 3;
  line.UnitCost = 8;
  struct Case {
    double fifo_before, fifo_after;
  } cases[] = {{12, 12}, {0, 8}, {-1, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fifo_before);
    CCurrentStockRecord stock = Stock(c.fifo_before, 12);
    EXPECT_EQ(theCostLayers.AddFifoLayer(header, line, stock, Rules()), 1);
    EXPECT_EQ(theCostLayers.AddFiloLayer(header, line, stock, Rules()), 1);
    const CCurrentStockRecord stored = StoredStock();
    EXPECT_EQ(stored.FIFOCost, c.fifo_after);
    EXPECT_EQ(stored.FILOCost, 8);
  }
  line.Qty = 4;  // the same line again replaces its layer
  CCurrentStockRecord stock = StoredStock();
  theCostLayers.AddFifoLayer(header, line, stock, Rules());
  theCostLayers.AddFiloLayer(header, line, stock, Rules());
  for (const char* table : {"FIFOCost", "FILOCost"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(Layers(table), std::vector<std::string>{"R9-1:001:4"});
    std::unique_ptr<CTableRecord> r = FindTableDesc(table)->make();
    SetText(*r, "IDKey", "R9-1");
    ASSERT_EQ(gw_->Get(*r), 1);
    EXPECT_EQ(Text(*r, "RICode"), "R9");
    EXPECT_EQ(Text(*r, "WhCode"), "W1");
    EXPECT_EQ(Text(*r, "InvCode"), "I1");
    EXPECT_EQ(Number(*r, "Cost"), 8);
    const std::string time = Text(*r, "EnterTime");  // "%Y%m%d-%H:%M:%S"
    ASSERT_EQ(time.size(), 17u);
    EXPECT_EQ(time[8], '-');
    EXPECT_EQ(time[11], ':');
  }
}

// A small month of stock documents, saved straight into the tables (no postings). The
// snapshot goes by the documents alone: neither the stock rows as they stand nor a stored
// row of the month before, which disagree with them here, are read.
class StockMonthTest : public testrules::RulesTest {
 protected:
  void SetUp() override {
    testrules::RulesTest::SetUp();
    if (IsSkipped()) return;
    StockRow("001", "W1", "I1", 99, 2);        // not the stock the documents book
    StockRow("001", "SaleOrder", "I1", 3, 0);  // an open-order row is no stock
    CCurrentStockMonthRecord february;         // a stale closing of the month before
    february.Month = "2026-02";
    february.WhCode = "W1";
    february.InvCode = "I1";
    february.EndQty = 8;
    february.EndMoney = 16;
    Put(february);
    CCurrentStockMonthRecord open_order;  // left by an older snapshot; goes
    open_order.Month = "2026-03";
    open_order.WhCode = "SaleOrder";
    open_order.InvCode = "I1";
    open_order.EndQty = 3;
    Put(open_order);
    In("RI0", "001", "2026-02-10", {{"W1", "I1", 60, 2}});
    Out("RO2", "001", "2026-02-28", {{"W1", "I1", 50, 2}});                    // the month before: opens 10/20
    Out("RO1", "001", "2026-03-31", {{"W1", "I1", 2, 2}, {"W1", "I1", 1, 3}});  // the month's last day
    Out("RO3", "001", "2026-04-01", {{"W1", "I2", 50, 1}});                     // the month after
    Out("RO4", "001", "2026-03-15", {{"W9", "I9", 1, 4}});                      // more than received
    In("RI1", "001", "2026-03-01", {{"W1", "I2", 6, 5}, {"W1", "I2", 8, 5, "cv"}});  // "cv" books nothing
    In("RI2", "001", "2026-04-02", {{"W1", "I1", 9, 9}});
    In("RI3", "002", "2026-03-10", {{"W1", "I3", 7, 1}});  // another company's item: its own row
  }

  struct Line {
    const char* wh;
    const char* inv;
    double qty, cost;
    const char* valid = "";
  };

  void StockRow(const char* company, const char* wh, const char* inv, double qty, double ref_cost) {
    CCurrentStockRecord s;
    s.CompCode = company;
    s.WhCode = wh;
    s.InvCode = inv;
    s.Qty = qty;
    s.RefCost = ref_cost;
    Put(s);
  }

  void Out(const char* code, const char* company, const char* date, const std::vector<Line>& lines) {
    CRecordOutRecord h;
    h.ROCode = code;
    h.CompCode = company;
    h.EnterDate = date;
    Put(h);
    int n = 0;
    for (const Line& l : lines) {
      CRecordOutsRecord r;
      r.IDKey = std::string(code) + "-" + std::to_string(++n);
      r.ROCode = code;
      r.WhCode = l.wh;
      r.InvCode = l.inv;
      r.Qty = l.qty;
      r.UnitCost = l.cost;
      r.ValidDate = l.valid;
      Put(r);
    }
  }

  void In(const char* code, const char* company, const char* date, const std::vector<Line>& lines) {
    CRecordInRecord h;
    h.RICode = code;
    h.CompCode = company;
    h.EnterDate = date;
    Put(h);
    int n = 0;
    for (const Line& l : lines) {
      CRecordInsRecord r;
      r.IDKey = std::string(code) + "-" + std::to_string(++n);
      r.RICode = code;
      r.WhCode = l.wh;
      r.InvCode = l.inv;
      r.Qty = l.qty;
      r.UnitCost = l.cost;
      r.ValidDate = l.valid;
      Put(r);
    }
  }

  // "warehouse/item initial qty/money in .. out .. end .." of every row of the month.
  std::vector<std::string> Month(const std::string& month) {
    std::vector<std::string> out;
    auto rs = gw_->OpenQuery("select * from CurrentStockMonth where Month = \"" + month +
                             "\" order by WhCode, InvCode");
    CCurrentStockMonthRecord r;
    auto n = [](double v) { return FormatFixed(v, 0, 2); };
    for (; !rs->IsEOF(); rs->MoveNext()) {
      if (gw_->is_odbc()) r.GetFieldsOdbc(*rs); else r.GetFieldsDao(*rs);
      out.push_back(r.WhCode + "/" + r.InvCode + " " + n(r.InitialQty) + "/" + n(r.InitialMoney) + " in " + n(r.InQty) +
                    "/" + n(r.InMoney) + " out " + n(r.OutQty) + "/" + n(r.OutMoney) + " end " + n(r.EndQty) + "/" +
                    n(r.EndMoney));
    }
    return out;
  }

  std::string MonthDone() {
    CGlobalConfigRecord done;
    done.mainid = "CurrentStock";
    done.subid = "MonthDone";
    done.CompCode = "001";
    return gw_->Get(done) == 1 ? done.content : "(none)";
  }
};

// Each row opens with what the documents dated up to February's end book and closes with
// that plus March's receipts less its issues; the open-order row of an older snapshot is
// gone and gets none.
TEST_P(StockMonthTest, SnapshotOfASmallMonth) {
  const std::vector<std::string> expected = {
      "W1/I1 10.00/20.00 in 0.00/0.00 out 3.00/7.00 end 7.00/13.00",
      "W1/I2 0.00/0.00 in 6.00/30.00 out 0.00/0.00 end 6.00/30.00",
      "W1/I3 0.00/0.00 in 7.00/7.00 out 0.00/0.00 end 7.00/7.00",
      "W9/I9 0.00/0.00 in 0.00/0.00 out 1.00/4.00 end -1.00/-4.00",
  };
  for (int run = 1; run <= 2; ++run) {  // a second run gives the same rows
    SCOPED_TRACE(run);
    const testrules::Answer a = Send(Command("DoCurrentStockMonth", "1", "2026-02", "2026-03"));
    EXPECT_EQ(a.passes, 1);
    EXPECT_EQ(a.reject, " ");
    EXPECT_EQ(Month("2026-03"), expected);
    EXPECT_EQ(MonthDone(), "2026-03");
  }
  EXPECT_EQ(Month("2026-02"), std::vector<std::string>{"W1/I1 0.00/0.00 in 0.00/0.00 out 0.00/0.00 end 8.00/16.00"});

  // With the specified cost of company 001 its opening and closing stock is valued at the
  // item's cost in InventoryProp (an item without a row there at 0); company 002, which
  // keeps no such cost, is valued by its documents as before.
  CGlobalConfigRecord cost_set;
  cost_set.mainid = "CostSet";
  cost_set.subid = "local";
  cost_set.CompCode = "001";
  cost_set.content = GBK_TEXT("指定成本");
  Put(cost_set);
  for (const char* item : {"I1", "I3"}) {
    CInventoryPropRecord prop;
    prop.InvCode = item;
    prop.CompCode = "001";
    prop.RefCost = 1.5;
    Put(prop);
  }
  Send(Command("DoCurrentStockMonth", "1", "2026-02", "2026-03"));
  EXPECT_EQ(Month("2026-03"), (std::vector<std::string>{
                                  "W1/I1 10.00/15.00 in 0.00/0.00 out 3.00/7.00 end 7.00/10.50",
                                  "W1/I2 0.00/0.00 in 6.00/30.00 out 0.00/0.00 end 6.00/0.00",
                                  "W1/I3 0.00/0.00 in 7.00/7.00 out 0.00/0.00 end 7.00/7.00",
                                  "W9/I9 0.00/0.00 in 0.00/0.00 out 1.00/4.00 end -1.00/0.00",
                              }));
}

TEST_P(StockMonthTest, AccountSetFromText2) {
  struct Case {
    const char* text2;
    const char* reject;
  } cases[] = {
      {"0", "DoCurrentStockMonth: account set 0 lies outside 1 to 19"},
      {"20", "DoCurrentStockMonth: account set 20 lies outside 1 to 19"},
      {"", "DoCurrentStockMonth: account set 0 lies outside 1 to 19"},
      {"7", "DoCurrentStockMonth: account set 7 is not open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reject);
    const testrules::Answer a = Send(Command("DoCurrentStockMonth", c.text2, "2026-02", "2026-03"));
    EXPECT_EQ(a.passes, 0);
    EXPECT_EQ(a.reject, c.reject);
  }
  // This set's month stays as it was: the open-order row of the older snapshot alone.
  const std::vector<std::string> untouched = {"SaleOrder/I1 0.00/0.00 in 0.00/0.00 out 0.00/0.00 end 3.00/0.00"};
  EXPECT_EQ(Month("2026-03"), untouched);
  EXPECT_EQ(MonthDone(), "(none)");

  // Another account set than the request's takes its own snapshot.
  CDbGateway other(2);
  const std::string path = place_->dir() + "/data2.mdb";
  {
    auto db = plat::db::OpenSqlite(path, true);
    EnsureDescribedTables(*db);
  }
  other.OpenDao(path);
  account_sets_ = [&](int n) { return n == 2 ? &other : nullptr; };
  const testrules::Answer a = Send(Command("DoCurrentStockMonth", "2", "2026-02", "2026-03"));
  EXPECT_EQ(a.passes, 1);
  EXPECT_EQ(Month("2026-03"), untouched);
  CGlobalConfigRecord done;
  done.mainid = "CurrentStock";
  done.subid = "MonthDone";
  done.CompCode = "001";
  ASSERT_EQ(other.Get(done), 1);
  EXPECT_EQ(done.content, "2026-03");
}

INSTANTIATE_TEST_SUITE_P(Engines, CostLayersTest, ::testing::Values(Kind::Sqlite, Kind::Postgres),
                         [](const auto& info) { return std::string(testdb::KindName(info.param)); });
INSTANTIATE_TEST_SUITE_P(Engines, StockMonthTest, ::testing::Values(Kind::Sqlite, Kind::Postgres),
                         [](const auto& info) { return std::string(testdb::KindName(info.param)); });

}  // namespace
