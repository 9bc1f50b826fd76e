// The purchasing and payables tables: the facts of their descriptions that one wrong line
// would change (column types and order, byte maxima, key orders), and the reads on both
// engines that differ from the common walk: alternate keys out of column order or
// matching empty columns, a grouped query that names only some columns, a joined header
// and its lines, the existence check before a purchase type is deleted.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "db/gateway.h"
#include "db/local_db.h"
#include "message/value_access.h"
#include "net/session_context.h"
#include "platform/text.h"
#include "rules/rule_runner.h"
#include "tables/purchasing/PurMoney.h"
#include "tables/purchasing/PurOrder.h"
#include "tables/purchasing/PurOrders.h"
#include "tables/purchasing/PurPayables.h"
#include "tables/purchasing/PurPlan.h"
#include "tables/purchasing/PurType.h"
#include "tables/record.h"
#include "tables/registry.h"
#include "tests/support/gateway_fixture.h"
#include "tests/support/record_message.h"

namespace {

using plat::db::Value;
using testdb::Kind;

const char* const kTables[] = {"PurType",   "PurOrder",    "PurOrders",  "PurArrival", "PurArrivals",
                               "PurPlan",   "PurPlans",    "PurQuote",   "PurQuotes",  "PurBill",
                               "PurBills",  "PurPayable",  "PurPayables", "PurMoney",  "PurMoneys",
                               "RebatePur", "RebatePurs"};

const TableDesc& Desc(const std::string& table) {
  const TableDesc* d = FindTableDesc(table);
  if (d == nullptr) throw std::runtime_error("not described: " + table);
  return *d;
}

std::vector<std::string> Names(const TableDesc& d, const std::vector<int>& columns) {
  std::vector<std::string> out;
  for (int i : columns) out.push_back(d.columns[static_cast<size_t>(i)].name);
  return out;
}

// A new record's body, one letter a column: '0' for a number written "0", '.' for an
// empty text. The pattern shows where the numbers of a table stand.
TEST(PurchasingTables, NewRecordBodiesShowEveryColumnsType) {
  struct Case {
    const char* table;
    std::string pattern;
  } cases[] = {
      {"PurType", "....0."},
      {"PurOrder", "..........." "0" ".." "000" "........" "000" "." "0" "...."},
      {"PurOrders", "...." + std::string(17, '0') + "....." "0" "...."},
      {"PurArrival", ".................." "0" "." "0000" "........" "00" "." "0" "...."},
      {"PurArrivals", "....." + std::string(15, '0') + "......." "0" "......"},
      {"PurPlan", "............" "0" "."},
      {"PurPlans", "....00...."},
      {"PurQuote", "......." "0" "......." "00" ".."},
      {"PurQuotes", "....0.0000......"},
      {"PurBill", "..........." "00" "........." "0" "..." "0" "."},
      {"PurBills", "...." + std::string(16, '0') + "........"},
      {"PurPayable", "..........." "00" "." "0000" "........." "0" "....."},
      {"PurPayables", "...0." + std::string(16, '0') + "....."},
      {"PurMoney", ".........." "00" "......" "0" "."},
      {"PurMoneys", "....00..."},
      {"RebatePur", ".........." "00" "........" "00" "."},
      {"RebatePurs", "..." + std::string(11, '0') + "...." "0" ".."},
  };
  for (const Case& c : cases) {
    std::string body;
    for (char p : c.pattern) body += p == '0' ? std::string("0\x08") : std::string("\x08");
    std::unique_ptr<CTableRecord> r = Desc(c.table).make();
    CMessageRecord m;
    r->ToText(m);
    EXPECT_EQ(m.socketmsg, body) << c.table;
  }
  CPurOrderRecord order;
  CPurOrdersRecord lines;
  CMessageRecord a, b;
  order.ToText(a);
  lines.ToText(b);
  EXPECT_EQ(a.socketmsg.size(), 42u);
  EXPECT_EQ(b.socketmsg.size(), 49u);
}

TEST(PurchasingTables, KeysAndAlternateKeysInTheirOwnOrder) {
  struct Case {
    const char* table;
    const char* code;
    std::vector<std::string> key, alt;
  } cases[] = {
      {"PurType", "22", {"PurType", "CompCode"}, {"PurName", "CompCode"}},
      {"PurOrder", "18", {"POCode"}, {}},
      {"PurOrders", "19", {"IDKey"}, {"POCode", "InvCode", "Color", "Strength", "Sizes"}},
      {"PurArrival", "01", {"PACode"}, {}},
      {"PurArrivals", "02", {"IDKey"}, {"PACode", "InvCode", "Color", "Strength", "Sizes"}},
      {"PurPlan", "44", {"PPCode"}, {"CompCode", "Period"}},
      {"PurPlans", "45", {"IDKey"}, {}},
      {"PurQuote", "20", {"PQCode"}, {}},
      {"PurQuotes", "21", {"IDKey"}, {"PQCode", "InvCode", "Color", "Strength", "Sizes"}},
      {"PurBill", "16", {"PBCode"}, {}},
      {"PurBills", "17", {"IDKey"}, {"PBCode", "InvCode", "Color", "Strength", "Sizes"}},
      {"PurPayable", "82", {"PPCode"}, {}},
      {"PurPayables", "83", {"IDKey"}, {"PPCode", "InvCode"}},
      {"PurMoney", "74", {"PMCode"}, {}},
      {"PurMoneys", "75", {"IDKey"}, {}},
      {"RebatePur", "326", {"RPCode"}, {}},
      {"RebatePurs", "327", {"IDKey"}, {"RPCode", "InvCode", "Color", "Strength", "Sizes"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    const TableDesc& d = Desc(c.table);
    std::vector<int> key;
    for (int i = 0; i < d.key_count; ++i) key.push_back(i);
    EXPECT_EQ(Names(d, key), c.key);
    EXPECT_EQ(Names(d, d.alt_key), c.alt);
    const TableEntry* e = FindTableByCode(c.code);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->name, d.name);
    // Only the purchase types are a synchronised master table; every table is kept in
    // the local work database.
    EXPECT_EQ(e->synchronised, d.name == "PurType");
    EXPECT_FALSE(e->read_by_short);
    EXPECT_TRUE(e->in_local_db());
  }
  CPurPlanRecord plan;
  plan.PPCode = "P1";
  plan.Period = "202401";
  plan.CompCode = "001";
  EXPECT_EQ(plan.AltKeyValues(), (std::vector<Value>{Value::Text("001"), Value::Text("202401")}));
}

// Maxima that differ between tables for columns of the same name; a full text of
// two-byte characters passes and one byte more fails.
TEST(PurchasingTables, TextMaximaCountBytes) {
  const std::string han = plat::Utf8ToGbk("购");
  struct Case {
    const char* table;
    const char* column;
    int bytes;
  } cases[] = {
      {"PurType", "PurType", 8},         {"PurType", "PurName", 20},
      {"PurOrder", "POCode", 20},        {"PurOrder", "Period", 8},
      {"PurOrder", "ExchName", 10},      {"PurOrder", "EnterDate", 50},
      {"PurOrder", "Verifier", 250},     {"PurOrder", "ShipAddress", 200},
      {"PurOrder", "DocCode", 16},       {"PurOrders", "IDKey", 26},
      {"PurOrders", "ProducerCode", 16}, {"PurOrders", "Memo1", 30},
      {"PurOrders", "FreeB", 50},        {"PurArrival", "VouchType", 8},
      {"PurArrival", "ExchName", 8},     {"PurArrival", "EnterDate", 20},
      {"PurArrival", "ChangeDate", 50},  {"PurArrival", "VenCode", 34},
      {"PurArrival", "DocCode", 20},     {"PurArrivals", "WhCode", 16},
      {"PurArrivals", "Position", 50},   {"PurPlan", "Period", 12},
      {"PurPlan", "ChangeDate", 20},     {"PurPlan", "ReferFlag", 50},
      {"PurPlans", "Unit", 8},           {"PurPlans", "Purchaser", 16},
      {"PurQuote", "Memo", 30},          {"PurQuote", "ChangeDate", 50},
      {"PurQuotes", "OfferDate", 20},    {"PurBill", "ItemClass", 2},
      {"PurBill", "HeadCode", 16},       {"PurBills", "DebitHead", 15},
      {"PurBills", "TaxHead", 15},       {"PurPayable", "ItemClass", 2},
      {"PurPayable", "DocCode", 20},     {"PurPayables", "DebitHead", 15},
      {"PurPayables", "SignDate", 20},   {"PurMoney", "Memo", 100},
      {"PurMoneys", "Memo1", 100},       {"RebatePur", "MemoTop", 100},
      {"RebatePurs", "AUnit", 30},       {"RebatePurs", "Memo", 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + "." + c.column);
    const TableDesc& d = Desc(c.table);
    const int column = d.FindColumn(c.column);
    ASSERT_GE(column, 0);
    std::string full;
    for (int i = 0; i < c.bytes / 2; ++i) full += han;
    if (c.bytes % 2 == 1) full += "x";
    std::unique_ptr<CTableRecord> r = d.make();
    r->SetValue(column, Value::Text(full));
    EXPECT_EQ(r->CheckLengths(), 1);
    r->SetValue(column, Value::Text(full + "x"));
    EXPECT_EQ(r->CheckLengths(), 0);
  }
}

// Whole numbers and yes/no marks read from a body take the leading number as it stands;
// read from a row they are cleaned of blanks and commas first.
TEST(PurchasingTables, WholeNumbersFromBodiesAndRows) {
  struct Case {
    std::string tax_rate, status;
    int32_t from_body_tax, from_body_status, from_row_tax;
  } cases[] = {
      {"17.5", "12abc", 17, 12, 17},
      {"1,000", " -1", 1, -1, 1000},
      {"", "x", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tax_rate);
    CPurMoneyRecord money;
    CMessageRecord m;
    money.ToText(m);
    std::string body;
    for (int i = 0; i < 20; ++i) {
      body += i == 11 ? c.tax_rate : i == 18 ? c.status : std::string();
      body += '\x08';
    }
    m.socketmsg = body;
    money.FromText(m);
    EXPECT_EQ(money.TaxRate, c.from_body_tax);
    EXPECT_EQ(money.Status, c.from_body_status);
    CPurMoneyRecord row;
    row.GetFieldsFromMap(",TAXRATE-000,", {c.tax_rate});
    EXPECT_EQ(row.TaxRate, c.from_row_tax);
  }
  CPurPayablesRecord line;
  CMessageRecord m;
  m.socketmsg = "L1\x08P1\x08" "A\x08" "7\x08";
  line.FromText(m);
  EXPECT_EQ(line.ReturnFlag, 1);
  EXPECT_EQ(line.BuildInsertSql("PurPayables").rfind("INSERT INTO PurPayables VALUES ( 'L1', 'P1', 'A', 1, ", 0), 0u);
  CPurTypeRecord type;
  m.socketmsg = "01\x08" "001\x08" "Bulk\x08\x08" "2\x08";
  type.FromText(m);
  EXPECT_EQ(type.Deflt, 1);
}

class PurchasingTablesTest : public testdb::GatewayTest {
 protected:
  CPurOrdersRecord Line(const std::string& id, const std::string& inv, const std::string& strength,
                        double qty, double recv) {
    CPurOrdersRecord r;
    r.IDKey = id;
    r.POCode = "PO1";
    r.InvCode = inv;
    r.Color = "red";
    r.Strength = strength;
    r.Sizes = "M";
    r.Qty = qty;
    r.RecvQty = recv;
    r.NatMoney = 1;
    return r;
  }
};

// The alternate key compares every one of its columns, empty ones too, and a line of a
// new IDKey with the alternate key of another is a row of its own.
TEST_P(PurchasingTablesTest, AlternateKeyMatchesEmptyColumns) {
  CPurOrdersRecord plain = Line("L1", "A1", "", 4, 0);
  CPurOrdersRecord strong = Line("L2", "A1", "S", 5, 0);
  CPurOrdersRecord twin = Line("L3", "A1", "S", 6, 0);
  ASSERT_EQ(gw_->Upsert(plain), 1);
  ASSERT_EQ(gw_->Upsert(strong), 1);
  ASSERT_EQ(gw_->Upsert(twin), 1);
  EXPECT_EQ(CountRows("PurOrders"), 3);
  struct Case {
    const char* strength;
    int found;
    std::vector<std::string> ids;  // one of these
  } cases[] = {{"", 1, {"L1"}}, {" ", 1, {"L1"}}, {"S", 1, {"L2", "L3"}}, {"X", 0, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("[") + c.strength + "]");
    CPurOrdersRecord want;
    want.POCode = "PO1";
    want.InvCode = "A1";
    want.Color = "red";
    want.Strength = c.strength;
    want.Sizes = "M";
    ASSERT_EQ(gw_->GetByAltKey(want), c.found);
    if (c.found) {
      EXPECT_NE(std::find(c.ids.begin(), c.ids.end(), want.IDKey), c.ids.end()) << want.IDKey;
    }
  }
}

// Alternate keys whose columns stand in another order than in the table.
TEST_P(PurchasingTablesTest, AlternateKeysOutOfColumnOrder) {
  for (const char* period : {"202401", "202402"}) {
    CPurPlanRecord plan;
    plan.PPCode = std::string("P") + period;
    plan.Period = period;
    plan.CompCode = "001";
    plan.Status = -1;
    ASSERT_EQ(gw_->Upsert(plan), 1);
  }
  CPurPlanRecord want;
  want.PPCode = "other";
  want.CompCode = "001";
  want.Period = "202402";
  ASSERT_EQ(gw_->GetByAltKey(want), 1);
  EXPECT_EQ(want.PPCode, "P202402");
  EXPECT_EQ(want.Status, -1);
  CPurPlanRecord elsewhere;
  elsewhere.CompCode = "002";
  elsewhere.Period = "202401";
  EXPECT_EQ(gw_->GetByAltKey(elsewhere), 0);

  CPurTypeRecord type;
  type.PurType = "01";
  type.CompCode = "001";
  type.PurName = plat::Utf8ToGbk("大宗采购");
  type.Deflt = 1;
  ASSERT_EQ(gw_->Upsert(type), 1);
  CPurTypeRecord byname;
  byname.PurType = "99";
  byname.CompCode = "001";
  byname.PurName = type.PurName;
  ASSERT_EQ(gw_->GetByAltKey(byname), 1);
  EXPECT_EQ(byname.PurType, "01");
  EXPECT_EQ(byname.Deflt, 1);
  byname.CompCode = "002";
  EXPECT_EQ(gw_->GetByAltKey(byname), 0);
}

// The open-order recomputation groups the lines by item and loads each row into a line
// record: the three columns the query names are set, every other column keeps its value.
TEST_P(PurchasingTablesTest, GroupedQueryLoadsOnlyTheColumnsItNames) {
  CPurOrdersRecord lines[] = {Line("L1", "A1", "", 10, 4), Line("L2", "A1", "S", 5, 0),
                              Line("L3", "A2", "", 3, 3), Line("L4", "B1", "", 2, 1.5)};
  for (CPurOrdersRecord& l : lines) ASSERT_EQ(gw_->Upsert(l), 1);
  auto rs = gw_->OpenQuery(
      "SELECT Sum(PurOrders.Qty) AS Qty, Sum(PurOrders.RecvQty) AS RecvQty, PurOrders.InvCode  "
      "From PurOrders  WHERE 1  AND PurOrders.Qty <> PurOrders.RecvQty  GROUP BY PurOrders.InvCode  "
      "Order BY PurOrders.InvCode ");
  struct Row {
    const char* inv;
    double qty, recv;
  } want[] = {{"A1", 15, 4}, {"B1", 2, 1.5}};
  for (const Row& w : want) {
    ASSERT_FALSE(rs->IsEOF()) << w.inv;
    CPurOrdersRecord r;
    r.IDKey = "keep";
    r.POCode = "PO9";
    r.NatMoney = 9.5;
    r.updatetime = "T";
    if (gw_->is_odbc()) {
      r.GetFieldsOdbc(*rs);
    } else {
      r.GetFields(*rs);
    }
    EXPECT_EQ(r.InvCode, w.inv);
    EXPECT_DOUBLE_EQ(r.Qty, w.qty);
    EXPECT_DOUBLE_EQ(r.RecvQty, w.recv);
    EXPECT_EQ(r.IDKey, "keep");
    EXPECT_EQ(r.POCode, "PO9");
    EXPECT_EQ(r.NatMoney, 9.5);
    EXPECT_EQ(r.Color, "");
    EXPECT_EQ(r.updatetime, "T");
    rs->MoveNext();
  }
  EXPECT_TRUE(rs->IsEOF());
}

// A purchase type that is not there is not deleted: the delete is refused with the
// system's text, unless the request skips the rules.
TEST_P(PurchasingTablesTest, DeleteOfAMissingPurchaseTypeIsRefused) {
  SessionContext session;
  session.accountSet = 1;
  CPurTypeRecord type;
  type.PurType = "01";
  type.CompCode = "001";
  CMessageRecord request = testsupport::RecordMessage(type, "22", "D3");
  EXPECT_EQ(RunBeforeDeleteHooks(request, {*gw_, session, {}}), 0);
  EXPECT_EQ(request.reject, GBK_TEXT("记录不存在"));
  CMessageRecord skip = testsupport::RecordMessage(type, "22", "D3");
  skip.rexmit = "0";
  EXPECT_EQ(RunBeforeDeleteHooks(skip, {*gw_, session, {}}), 1);
  ASSERT_EQ(gw_->Upsert(type), 1);
  CMessageRecord again = testsupport::RecordMessage(type, "22", "D3");
  EXPECT_EQ(RunBeforeDeleteHooks(again, {*gw_, session, {}}), 1);
}

INSTANTIATE_TEST_SUITE_P(Engines, PurchasingTablesTest, ::testing::Values(Kind::Sqlite, Kind::Postgres),
                         [](const auto& info) { return std::string(testdb::KindName(info.param)); });

// On a Jet account set a joined query of an order and its lines names the columns both
// tables have with their table; each record takes its own and not the other's, whose
// table name begins the same.
TEST(PurchasingJoins, HeaderAndLinesTakeTheirOwnColumns) {
  auto place = testdb::Place::Make(Kind::Sqlite, nullptr);
  {
    auto db = place->Connect();
    EnsureDescribedTables(*db);
  }
  CDbGateway gw(1);
  gw.OpenDao(place->path());
  CPurOrderRecord order;
  order.POCode = "PO1";
  order.Status = 3;
  ASSERT_EQ(gw.Upsert(order), 1);
  CPurOrdersRecord line;
  line.IDKey = "L1";
  line.POCode = "PO1";
  line.Qty = 2;
  ASSERT_EQ(gw.Upsert(line), 1);
  ASSERT_EQ(gw.ExecuteSql("update PurOrders set updatetime = \"line\" where IDKey = \"L1\""), 1);
  auto rs = gw.OpenQuery("select * from PurOrder inner join PurOrders on PurOrder.POCode = PurOrders.POCode");
  ASSERT_FALSE(rs->IsEOF());
  CPurOrderRecord h;
  h.GetFieldsDao(*rs);
  EXPECT_EQ(h.POCode, "PO1");
  EXPECT_EQ(h.Status, 3);
  EXPECT_EQ(h.updatetime, order.updatetime);
  CPurOrdersRecord l;
  l.GetFieldsDao(*rs);
  EXPECT_EQ(l.IDKey, "L1");
  EXPECT_EQ(l.Qty, 2);
  EXPECT_EQ(l.updatetime, "line");
  CPurOrderRecord plain;
  plain.Status = 8;
  plain.GetFieldsFromMap(DaoFieldMap(*rs), std::vector<std::string>(300));
  EXPECT_EQ(plain.updatetime, "");  // named only with its table: left alone
  EXPECT_EQ(plain.Status, 0);       // named plainly: read
}

// Every table of the area has its table in a new local work database; the lines that the
// rules copy there keep the time stamp they carry and announce themselves.
TEST(PurchasingLocalDb, TablesPresentAndLinesKeepTheirStamp) {
  auto place = testdb::Place::Make(Kind::Sqlite, nullptr);
  CLocalDb local;
  std::vector<CMessageRecord> changes;
  local.SetChangeSink([&](const CMessageRecord& m, int) { changes.push_back(m); });
  ASSERT_EQ(local.Open(place->dir() + "/Data/SampleData.mdb", ""), 1);
  for (const char* table : kTables) EXPECT_NE(local.TableRecordset(table), nullptr) << table;
  CPurOrdersRecord line;
  line.IDKey = "L1";
  line.POCode = "PO1";
  line.updatetime = "20240101-00:00:00";
  ASSERT_EQ(local.UpsertAndNotify(line), 1);
  line.RecvQty = 3;
  ASSERT_EQ(local.UpsertAndNotify(line), 1);
  auto rs = local.database().Query("select * from PurOrders", plat::db::RecordsetType::Snapshot);
  ASSERT_EQ(rs->RecordCount(), 1);
  CPurOrdersRecord got;
  got.GetFields(*rs);
  EXPECT_EQ(got.RecvQty, 3);
  EXPECT_EQ(got.updatetime, "20240101-00:00:00");
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[1].msgtype, "19");
  EXPECT_EQ(changes[1].msgcode, "TS");
}

}  // namespace
