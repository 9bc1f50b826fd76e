// The sales planning, distribution, export, shipping and fee tables: their codes, keys and
// alternate keys, the columns that differ from their neighbours, the shipment number that
// stands as a number in ShippingInfo's alternate key, alternate keys that several rows
// share, price columns whose names begin alike, and the local work database holding each
// of these tables under its key.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/gateway.h"
#include "db/local_db.h"
#include "message/value_access.h"
#include "platform/text.h"
#include "session/table_dispatch.h"
#include "tables/distribution/PriceChanges.h"
#include "tables/distribution/ShippingInfo.h"
#include "tables/record.h"
#include "tables/registry.h"
#include "tests/support/gateway_fixture.h"
#include "tests/support/record_message.h"

namespace {

using plat::db::Value;
using testdb::Kind;
using testsupport::RecordMessage;

const TableDesc& Desc(const std::string& table) {
  const TableDesc* d = FindTableDesc(table);
  if (d == nullptr) throw std::runtime_error("not described: " + table);
  return *d;
}

std::string Names(const TableDesc& d, const std::vector<int>& columns) {
  std::string out;
  for (int i : columns) out += (out.empty() ? "" : ",") + std::string(d.columns[static_cast<size_t>(i)].name);
  return out;
}

// The tables of the two areas, as their own tables give them.
struct Table {
  const char* name;
  const char* code;
  const char* key;
  const char* alt_key;  // "" for none
  size_t columns;
};

const Table kTables[] = {
    {"SaleQuote", "31", "SQCode", "", 22},
    {"SaleQuotes", "32", "IDKey", "SQCode,InvCode,Color,Strength,Sizes", 16},
    {"SalePlan", "52", "SPCode", "", 18},
    {"SalePlans", "53", "IDKey", "SPCode,InvCode", 9},
    {"SaleForecast", "95", "SPCode", "", 18},
    {"SaleForecasts", "96", "IDKey", "SPCode,InvCode", 9},
    {"PriceChange", "12I", "PCCode", "", 8},
    {"PriceChanges", "12H", "IDKey", "", 13},
    {"SaleDistribution", "12F", "SDCode", "", 36},
    {"SaleDistributions", "12G", "IDKey", "", 40},
    {"ExportDeclare", "309", "EDCode", "", 42},
    {"ExportDeclares", "310", "IDKey", "EDCode,InvCode,Color,Strength,Sizes", 13},
    {"ShippingInfo", "105", "ShipInfoCode", "CompCode,ShipCode,ShipDate,ShipNum", 19},
    {"ShippingInfos", "106", "IDKey", "", 6},
    {"MovingFee", "322", "MFCode", "", 28},
    {"MovingFees", "323", "IDKey", "MFCode,InvCode,Color,Strength,Sizes", 19},
};

// Codes, keys and "ReadS" as the tables give them; none is synchronised, and each is kept
// in the local work database.
TEST(DistributionTables, EntriesKeysAndAlternateKeys) {
  for (const Table& t : kTables) {
    SCOPED_TRACE(t.name);
    const TableEntry* e = FindTableByName(t.name);
    ASSERT_NE(e, nullptr);
    ASSERT_NE(e->desc(), nullptr);
    const TableDesc& d = *e->desc();
    EXPECT_STREQ(e->code, t.code);
    EXPECT_EQ(FindTableByCode(t.code), e);
    EXPECT_EQ(e->read_by_alt_key, std::string(t.alt_key) != "");
    EXPECT_FALSE(e->read_by_short);
    EXPECT_FALSE(e->synchronised);
    EXPECT_TRUE(e->in_local_db());
    EXPECT_EQ(d.key_count, 1);
    EXPECT_STREQ(d.columns[0].name, t.key);
    EXPECT_EQ(Names(d, d.alt_key), t.alt_key);
    EXPECT_EQ(d.columns.size(), t.columns);
  }
}

// Columns whose type or maximum differs from the column of the same name elsewhere, or
// whose name is spelt as the table spells it.
TEST(DistributionTables, ColumnsThatDifferFromTheirNeighbours) {
  struct Case {
    const char* table;
    const char* column;
    ColType type;
    int length;
  } cases[] = {
      {"ShippingInfo", "Status", ColType::Text, 20},      {"ShippingInfo", "ShipNum", ColType::Long, 0},
      {"ShippingInfo", "Memo", ColType::Text, 200},       {"ShippingInfo", "ChangeDate", ColType::Text, 50},
      {"SaleQuote", "Verifier", ColType::Text, 250},      {"SaleQuote", "CusCode", ColType::Text, 34},
      {"SaleQuote", "Memo", ColType::Text, 30},           {"SaleQuote", "ValidDate", ColType::Text, 50},
      {"SaleQuote", "Inside", ColType::Bool, 0},          {"SalePlan", "Verifer", ColType::Text, 20},
      {"SalePlan", "DepCode", ColType::Text, 34},         {"SalePlan", "ChangeDate", ColType::Text, 20},
      {"SalePlans", "Unit", ColType::Text, 8},            {"PriceChange", "Verifier", ColType::Text, 250},
      {"SaleDistribution", "ShipNum", ColType::Long, 0},  {"SaleDistribution", "CanReturn", ColType::Bool, 0},
      {"SaleDistribution", "Memo", ColType::Text, 100},   {"SaleDistributions", "Position", ColType::Text, 50},
      {"SaleDistributions", "Memo1", ColType::Text, 30},  {"SaleDistributions", "CusCode3", ColType::Text, 34},
      {"SaleDistributions", "GiftFlag", ColType::Bool, 0}, {"ExportDeclare", "RecodeCode", ColType::Text, 20},
      {"ExportDeclare", "DeclareDate", ColType::Text, 50}, {"ExportDeclare", "NumItem", ColType::Long, 0},
      {"ExportDeclare", "Status", ColType::Long, 0},      {"ExportDeclare", "OtherDetail", ColType::Text, 250},
      {"ExportDeclares", "Project", ColType::Text, 12},   {"ExportDeclares", "ExchName", ColType::Text, 8},
      {"ShippingInfos", "VouchType", ColType::Text, 8},   {"MovingFee", "ShippingInfo", ColType::Text, 100},
      {"MovingFee", "PurType", ColType::Text, 8},         {"MovingFees", "Batch", ColType::Long, 0},
      {"MovingFees", "Memo1", ColType::Text, 100},        {"MovingFees", "AUnit", ColType::Text, 30},
  };
  const std::string han = plat::Utf8ToGbk("价");  // two bytes
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + "." + c.column);
    const TableDesc& d = Desc(c.table);
    const int column = d.FindColumn(c.column);
    ASSERT_GE(column, 0);
    const ColumnDesc& col = d.columns[static_cast<size_t>(column)];
    EXPECT_STREQ(col.name, c.column);
    EXPECT_EQ(col.type, c.type);
    if (c.type != ColType::Text) continue;
    EXPECT_EQ(col.length, c.length);
    std::string full;
    for (int i = 0; i < c.length / 2; ++i) full += han;
    if (c.length % 2 == 1) full += "x";
    std::unique_ptr<CTableRecord> r = d.make();
    r->SetValue(column, Value::Text(full));
    EXPECT_EQ(r->CheckLengths(), 1);
    r->SetValue(column, Value::Text(full + "x"));
    EXPECT_EQ(r->CheckLengths(), 0);
  }
}

// Forecasts and their lines have the layouts of plans and theirs, as tables of their own.
TEST(DistributionTables, ForecastsKeepThePlanLayouts) {
  for (auto [plan, forecast] : {std::pair{"SalePlan", "SaleForecast"}, std::pair{"SalePlans", "SaleForecasts"}}) {
    SCOPED_TRACE(forecast);
    const TableDesc& p = Desc(plan);
    const TableDesc& f = Desc(forecast);
    EXPECT_EQ(f.name, forecast);
    EXPECT_EQ(f.upper, UpperAscii(forecast));
    ASSERT_EQ(f.columns.size(), p.columns.size());
    for (size_t i = 0; i < p.columns.size(); ++i) {
      EXPECT_STREQ(f.columns[i].name, p.columns[i].name);
      EXPECT_EQ(f.columns[i].type, p.columns[i].type);
      EXPECT_EQ(f.columns[i].length, p.columns[i].length);
    }
    EXPECT_EQ(f.alt_key, p.alt_key);
  }
}

// ",SALEPRICE-" names the sale price alone, never one of the numbered prices beside it.
TEST(DistributionTables, SalePriceIsNotTakenForANumberedPrice) {
  const std::string map =
      ",IDKEY-000,SALEPRICE1-001,SALEPRICE2-002,SALEPRICE3-003,SALEPRICE4-004,SALEPRICE5-005,SALEPRICE-006,";
  CPriceChangesRecord r;
  r.GetFieldsFromMap(map, {"L1", "1", "2", "3", "4", "5", "9.5"});
  EXPECT_EQ(r.IDKey, "L1");
  EXPECT_EQ(r.SalePrice1, 1);
  EXPECT_EQ(r.SalePrice5, 5);
  EXPECT_EQ(r.SalePrice, 9.5);

  CPriceChangesRecord only_numbered;
  only_numbered.SalePrice = 7;
  only_numbered.GetFieldsFromMap(",SALEPRICE1-000,SALEPRICE5-001,", {"1", "5"});
  EXPECT_EQ(only_numbered.SalePrice5, 5);
  EXPECT_EQ(only_numbered.SalePrice, 7);  // not in the map: kept
}

class DistributionGateway : public testdb::GatewayTest {
 protected:
  DistributionGateway() : testdb::GatewayTest(4) {}
};

CShippingInfoRecord Shipment(const std::string& code, int32_t number) {
  CShippingInfoRecord r;
  r.ShipInfoCode = code;
  r.CompCode = "001";
  r.ShipCode = "S'1";
  r.ShipDate = "2026-03-01";
  r.ShipNum = number;
  r.ShipExpense = 1.5;
  r.Status = plat::Utf8ToGbk("已审");
  return r;
}

// The shipment number is the fourth column of ShippingInfo's alternate key and a whole
// number: shipments that differ in it alone, a negative one among them, are read apart.
TEST_P(DistributionGateway, ShipmentNumberInTheAlternateKey) {
  const struct {
    const char* code;
    int32_t number;
  } shipments[] = {{"SI1", 3}, {"SI2", -3}, {"SI3", 0}, {"SI4", 2147483647}};
  for (const auto& s : shipments) {
    ASSERT_EQ(DispatchSave(RecordMessage(Shipment(s.code, s.number), "105", "W1"), *gw_), 1);
  }
  for (const auto& s : shipments) {
    SCOPED_TRACE(s.code);
    CShippingInfoRecord key = Shipment("", s.number);
    key.ShipExpense = 0;
    key.Status.clear();
    CMessageRecord reply;
    ASSERT_EQ(DispatchReadByAltKey(RecordMessage(key, "105", "R1", "ReadS"), *gw_, reply), 1);
    EXPECT_EQ(reply.dest, "Y");
    EXPECT_EQ(reply.msgtype, "WT2");
    EXPECT_EQ(reply.msgcode, "R2");
    CShippingInfoRecord got;
    got.FromText(reply);
    EXPECT_EQ(got.ShipInfoCode, s.code);
    EXPECT_EQ(got.ShipNum, s.number);
    EXPECT_EQ(got.ShipCode, "S'1");
    EXPECT_EQ(got.ShipExpense, 1.5);
    EXPECT_EQ(got.Status, plat::Utf8ToGbk("已审"));
  }
  CMessageRecord negative;
  ASSERT_EQ(DispatchRead(RecordMessage(Shipment("SI2", 0), "105", "R1"), *gw_, negative), 1);
  EXPECT_NE(negative.socketmsg.find("\x08-3\x08"), std::string::npos) << "written with its sign";

  CMessageRecord reply;
  reply.socketmsg = "as the dispatcher passed it";
  EXPECT_EQ(DispatchReadByAltKey(RecordMessage(Shipment("", 4), "105", "R1", "ReadS"), *gw_, reply), 0);
  EXPECT_EQ(reply.dest, "N");
  EXPECT_EQ(reply.msgtype, "WT2");
  EXPECT_EQ(reply.socketmsg, "as the dispatcher passed it");

  // The selection as the statement forms write it, the number unquoted, finds one row on
  // either engine: the column is a number in the schema.
  auto rs = gw_->OpenQuery(
      "select * from ShippingInfo where CompCode = '001' and ShipCode = 'S''1' and ShipDate = '2026-03-01' "
      "and ShipNum = -3");
  ASSERT_FALSE(rs->IsEOF());
  CShippingInfoRecord row;
  if (gw_->is_odbc()) {
    row.GetFieldsOdbc(*rs);
  } else {
    row.GetFieldsDao(*rs);
  }
  EXPECT_EQ(row.ShipInfoCode, "SI2");
  rs->MoveNext();
  EXPECT_TRUE(rs->IsEOF());
}

// Nothing makes an alternate key unique: two rows sharing one are both stored, and the
// read by alternate key answers with one of them.
TEST_P(DistributionGateway, AlternateKeysThatRowsShare) {
  for (const Table& t : kTables) {
    if (std::string(t.alt_key).empty()) continue;
    SCOPED_TRACE(t.name);
    const TableDesc& d = Desc(t.name);
    std::vector<std::string> keys = {"A'1", "A'2"};
    for (const std::string& key : keys) {
      std::unique_ptr<CTableRecord> r = d.make();
      for (size_t i = 1; i < d.columns.size(); ++i) {
        const ColumnDesc& c = d.columns[i];
        if (c.type == ColType::Text) {
          r->SetValue(static_cast<int>(i), Value::Text(std::string(c.name).substr(0, 3)));
        } else {
          r->SetValue(static_cast<int>(i), Value::Long(-2));
        }
      }
      r->SetValue(0, Value::Text(key));
      ASSERT_EQ(DispatchSave(RecordMessage(*r, t.code, "W1"), *gw_), 1);
    }
    EXPECT_EQ(CountRows(std::string(t.name)), 2);

    std::unique_ptr<CTableRecord> probe = d.make();
    for (int i : d.alt_key) {
      const ColumnDesc& c = d.columns[static_cast<size_t>(i)];
      probe->SetValue(i, c.type == ColType::Text ? Value::Text(std::string(c.name).substr(0, 3)) : Value::Long(-2));
    }
    CMessageRecord reply;
    ASSERT_EQ(DispatchReadByAltKey(RecordMessage(*probe, t.code, "R1", "ReadS"), *gw_, reply), 1);
    std::unique_ptr<CTableRecord> got = d.make();
    got->FromText(reply);
    const std::string found = got->GetValue(0).AsText();
    EXPECT_TRUE(found == keys[0] || found == keys[1]) << found;
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, DistributionGateway, ::testing::Values(Kind::Sqlite, Kind::Postgres),
                         [](const auto& info) { return std::string(testdb::KindName(info.param)); });

// Each table has its table in the local work database, sought there by its key: a record
// applied twice by its code stays one row and keeps the stamp it carried.
TEST(DistributionLocalDb, EveryTableIsSoughtByItsKey) {
  std::unique_ptr<testdb::Place> place = testdb::Place::Make(Kind::Sqlite, nullptr);
  CLocalDb local;
  ASSERT_EQ(local.Open(place->dir() + "/Data/SampleData.mdb", ""), 1);
  for (const Table& t : kTables) {
    SCOPED_TRACE(t.name);
    ASSERT_NE(local.TableRecordset(t.name), nullptr);
    const TableDesc& d = Desc(t.name);
    std::unique_ptr<CTableRecord> r = d.make();
    r->SetValue(0, Value::Text("K'1"));
    const int stamp = d.FindColumn("updatetime");
    r->SetValue(stamp, Value::Text("20200101-00:00:00"));
    for (const char* text : {"first", "second"}) {
      r->SetValue(1, Value::Text(text));
      CMessageRecord m = RecordMessage(*r, t.code, "TS");
      ASSERT_EQ(local.ApplyMessage(m), 1);
    }
    auto rs = local.database().Query("select * from " + std::string(t.name), plat::db::RecordsetType::Snapshot);
    ASSERT_EQ(rs->RecordCount(), 1);
    std::unique_ptr<CTableRecord> got = d.make();
    got->GetFieldsDao(*rs);
    EXPECT_EQ(got->GetValue(0).AsText(), "K'1");
    EXPECT_EQ(got->GetValue(1), r->GetValue(1));
    EXPECT_EQ(got->GetValue(stamp).AsText(), "20200101-00:00:00");
  }
}

}  // namespace
