// The stock tables on both engines: reads by the variant alternate keys, and the rows of
// the month-end sums, which fill only the columns they name.
#include <gtest/gtest.h>

#include "tables/stockdocs/RecordIn.h"
#include "tables/stockdocs/RecordIns.h"
#include "tables/stockdocs/RecordOuts.h"
#include "tables/vouchers/TransVouchs.h"
#include "tests/support/gateway_fixture.h"

namespace {

using testdb::Kind;
using StockTablesTest = testdb::GatewayTest;

// A read by alternate key compares every variant column, an empty one with the empty
// text: it never stands for every variant of the item.
TEST_P(StockTablesTest, VariantAlternateKeys) {
  auto line = [](const std::string& key, const std::string& sizes) {
    CRecordInsRecord r;
    r.IDKey = key;
    r.RICode = "R'1";
    r.WhCode = "W1";
    r.InvCode = "I1";
    r.Sizes = sizes;
    r.Qty = 3;
    return r;
  };
  CRecordInsRecord plain = line("K1", ""), large = line("K2", "XL");
  ASSERT_EQ(gw_->Upsert(plain), 1);
  ASSERT_EQ(gw_->Upsert(large), 1);
  struct Case {
    std::string sizes;
    int found;
    std::string key;
  } cases[] = {{"", 1, "K1"}, {"XL", 1, "K2"}, {"L", 0, ""}};
  for (const Case& c : cases) {
    CRecordInsRecord probe = line("", c.sizes);
    EXPECT_EQ(gw_->GetByAltKey(probe), c.found) << c.sizes;
    if (c.found) {
      EXPECT_EQ(probe.IDKey, c.key);
    }
  }
  CRecordOutsRecord out;
  out.IDKey = "O1";
  out.ROCode = "R1";
  out.WhCode = "W1";
  out.InvCode = "I1";
  out.Color = "red";
  out.RIKey = "K1";
  ASSERT_EQ(gw_->Upsert(out), 1);
  CRecordOutsRecord out_probe;
  out_probe.ROCode = "R1";
  out_probe.WhCode = "W1";
  out_probe.InvCode = "I1";
  EXPECT_EQ(gw_->GetByAltKey(out_probe), 0);
  out_probe.Color = "red";
  ASSERT_EQ(gw_->GetByAltKey(out_probe), 1);
  EXPECT_EQ(out_probe.RIKey, "K1");
  CTransVouchsRecord tv;
  tv.IDKey = "T1";
  tv.TVCode = "V1";
  tv.InvCode = "I1";
  tv.Strength = "S";
  ASSERT_EQ(gw_->Upsert(tv), 1);
  CTransVouchsRecord tv_probe;
  tv_probe.TVCode = "V1";
  tv_probe.InvCode = "I1";
  tv_probe.Strength = "S";
  ASSERT_EQ(gw_->GetByAltKey(tv_probe), 1);
  EXPECT_EQ(tv_probe.IDKey, "T1");
}

// The receipts of a month summed per warehouse and item, as the month-end snapshot reads
// them: a line record takes the summed quantity and cost and keeps its other columns.
TEST_P(StockTablesTest, MonthEndSumsFillOnlyTheirColumns) {
  CRecordInRecord doc;
  doc.RICode = "R1";
  doc.CompCode = "001";
  doc.EnterDate = "2026-03-15";
  ASSERT_EQ(gw_->Upsert(doc), 1);
  const double lines[][2] = {{2.5, 4.0}, {-1.25, 2.0}};
  int n = 0;
  for (const auto& l : lines) {
    CRecordInsRecord r;
    r.IDKey = "L" + std::to_string(n++);
    r.RICode = "R1";
    r.WhCode = "W1";
    r.InvCode = "I1";
    r.Qty = l[0];
    r.UnitCost = l[1];
    ASSERT_EQ(gw_->Upsert(r), 1);
  }
  auto rs = gw_->OpenQuery(
      "select RecordIns.WhCode, RecordIns.InvCode, SUM(RecordIns.Qty) as Qty, SUM(RecordIns.Qty * "
      "RecordIns.UnitCost) as Price  FROM RecordIn LEFT JOIN RecordIns ON RecordIn.RICode = RecordIns.RICode "
      "where RecordIn.EnterDate > \"2026-0232\" and RecordIn.EnterDate < \"2026-0332\"  group by  "
      "RecordIns.WhCode, RecordIns.InvCode  order by  RecordIns.WhCode, RecordIns.InvCode ");
  ASSERT_FALSE(rs->IsEOF());
  CRecordInsRecord sum;
  sum.IDKey = "kept";
  sum.UnitCost = 9;
  if (GetParam() == Kind::Sqlite) {
    sum.GetFieldsDao(*rs);
  } else {
    sum.GetFieldsOdbc(*rs);
  }
  EXPECT_EQ(sum.WhCode, "W1");
  EXPECT_EQ(sum.InvCode, "I1");
  EXPECT_EQ(sum.Qty, 1.25);
  EXPECT_EQ(sum.Price, 7.5);
  EXPECT_EQ(sum.IDKey, "kept");
  EXPECT_EQ(sum.UnitCost, 9);
  rs->MoveNext();
  EXPECT_TRUE(rs->IsEOF());
}

INSTANTIATE_TEST_SUITE_P(Engines, StockTablesTest, ::testing::Values(Kind::Sqlite, Kind::Postgres),
                         [](const auto& info) { return std::string(testdb::KindName(info.param)); });

}  // namespace
