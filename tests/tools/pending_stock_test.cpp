// The open-order stock rebuilt from the order lines.
#include "tools/pending_stock.h"

#include <gtest/gtest.h>

#include "tables/production/ManuOrders.h"
#include "tables/purchasing/PurOrders.h"
#include "tables/sales/SaleOrders.h"
#include "tables/stock/CurrentStock.h"
#include "tables/production/WTOrders.h"
#include "tests/tools/tool_fixture.h"

namespace {

using testdb::Kind;
using tooltest::Books;

// Each test gets fresh books on one engine, seeds order lines and stock rows through the gateway,
// runs one rebuild and reads the stock rows back.
class PendingStockTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    std::string why;
    books_ = Books::Make(GetParam(), 1, &why);
    // The skip in SetUp also keeps the test body from running, so gw() never dereferences a null
    // books_.
    if (!books_) GTEST_SKIP() << why;
  }
  CDbGateway& gw() { return books_->gw(); }

  // The finished quantity is passed as a pointer to member because purchase and production lines
  // keep it in RecvQty, but sales lines in DispQty.
  template <typename Line>
  void AddLine(const std::string& id, const std::string& item, double qty, double done, double Line::*done_column) {
    Line line;
    line.IDKey = id;
    line.InvCode = item;
    line.Qty = qty;
    line.*done_column = done;
    gw().Upsert(line);
  }
  void Stock(const std::string& comp, const std::string& wh, const std::string& item, double qty) {
    CCurrentStockRecord r;
    r.CompCode = comp;
    r.WhCode = wh;
    r.InvCode = item;
    r.Qty = qty;
    // A nonzero cost, so that one carried over into a rebuilt row would show.
    r.RefCost = 3;
    gw().Upsert(r);
  }
  // The row's quantity, or -999 when there is none.
  double Qty(const std::string& comp, const std::string& wh, const std::string& item) {
    CCurrentStockRecord r;
    r.CompCode = comp;
    r.WhCode = wh;
    r.InvCode = item;
    // No quantity expected here is -999, so a missing row cannot pass for one set to 0.
    return gw().Get(r) ? r.Qty : -999;
  }

  std::unique_ptr<Books> books_;
};

TEST_P(PendingStockTest, ToBeReceivedFromPurchaseAndProductionOrders) {
  // Lines of one item are summed with their sign: A gives (10 - 4) + (5 - 7) = 4, so the
  // over-received line lowers the total instead of counting as 0.
  AddLine<CPurOrdersRecord>("P1", "A", 10, 4, &CPurOrdersRecord::RecvQty);
  AddLine<CPurOrdersRecord>("P2", "A", 5, 7, &CPurOrdersRecord::RecvQty);
  AddLine<CPurOrdersRecord>("P3", "B", 2, 5, &CPurOrdersRecord::RecvQty);  // more received than ordered
  AddLine<CPurOrdersRecord>("P4", "C", 6, 6, &CPurOrdersRecord::RecvQty);  // done: takes no part
  AddLine<CManuOrdersRecord>("M1", "A", 8, 1, &CManuOrdersRecord::RecvQty);
  CWTOrdersRecord subcontract;  // subcontract lines are not read
  subcontract.IDKey = "W1";
  subcontract.InvCode = "A";
  subcontract.Qty = 100;
  gw().Upsert(subcontract);
  // The rebuild must bring old PurOrder rows to 0 in any company, and keep them: C has only a
  // finished line and D has none.
  Stock("002", "PurOrder", "A", 50);
  Stock("001", "PurOrder", "C", 9);
  Stock("001", "PurOrder", "D", 9);
  Stock("001", "SaleOrder", "A", 11);
  Stock("001", "W01", "A", 12);

  CalcPendingIn(gw());
  EXPECT_EQ(Qty("001", "PurOrder", "A"), 4);
  EXPECT_EQ(Qty("001", "PurOrder", "B"), -3);
  EXPECT_EQ(Qty("001", "PurOrder", "C"), 0);
  EXPECT_EQ(Qty("001", "PurOrder", "D"), 0);
  EXPECT_EQ(Qty("002", "PurOrder", "A"), 0);
  EXPECT_EQ(Qty("001", "ManuOrder", "A"), 7);
  EXPECT_EQ(Qty("001", "SaleOrder", "A"), 11);
  EXPECT_EQ(Qty("001", "W01", "A"), 12);
  // No 001 row for A was seeded, so this one is new and must not take the cost 3 of the 002 row.
  CCurrentStockRecord rebuilt;
  rebuilt.CompCode = "001";
  rebuilt.WhCode = "PurOrder";
  rebuilt.InvCode = "A";
  ASSERT_EQ(gw().Get(rebuilt), 1);
  EXPECT_EQ(rebuilt.RefCost, 0);  // written whole
}

TEST_P(PendingStockTest, ToBeDispatchedFromSalesOrders) {
  AddLine<CSaleOrdersRecord>("S1", "A", 10, 3, &CSaleOrdersRecord::DispQty);
  AddLine<CSaleOrdersRecord>("S2", "B", 1, 1, &CSaleOrdersRecord::DispQty);
  Stock("001", "SaleOrder", "B", 4);
  // Must stay at 5, since this rebuild resets SaleOrder rows only.
  Stock("001", "PurOrder", "A", 5);
  CalcPendingOut(gw());
  EXPECT_EQ(Qty("001", "SaleOrder", "A"), 7);
  EXPECT_EQ(Qty("001", "SaleOrder", "B"), 0);
  EXPECT_EQ(Qty("001", "PurOrder", "A"), 5);
}

INSTANTIATE_TEST_SUITE_P(Engines, PendingStockTest, ::testing::Values(Kind::Sqlite, Kind::Postgres),
                         [](const ::testing::TestParamInfo<Kind>& i) { return testdb::KindName(i.param); });

}  // namespace
