// The subcontracting and production tables: the layouts that look alike but keep their own
// lengths, the reads of the line tables by item variant, the tables that have no read by
// alternate key, and the production types, the one table of the area that is synchronised
// and offered to other clients, filtered by a company column that is not part of its key.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/gateway.h"
#include "net/session_context.h"
#include "platform/text.h"
#include "session/notify.h"
#include "session/sync.h"
#include "session/table_dispatch.h"
#include "tables/production/ManuType.h"
#include "tables/record.h"
#include "tables/registry.h"
#include "tests/support/gateway_fixture.h"
#include "tests/support/record_message.h"

namespace {

using plat::db::Value;
using testdb::Kind;
using testsupport::RecordMessage;

const char* const kAreaTables[] = {"WTOrder",    "WTOrders",    "WTArrival",  "WTArrivals", "WTMaterial",
                                   "WTMaterials", "ManuOrder",  "ManuOrders", "ManuStore",  "ManuStores",
                                   "ManuReport", "ManuReports", "ManuCall",   "ManuCalls",  "ManuType"};

const TableDesc& Desc(const std::string& table) {
  const TableDesc* d = FindTableDesc(table);
  if (d == nullptr) throw std::runtime_error("not described: " + table);
  return *d;
}

const ColumnDesc& Column(const std::string& table, const char* column) {
  const TableDesc& d = Desc(table);
  const int i = d.FindColumn(column);
  if (i < 0) throw std::runtime_error("no column " + table + "." + column);
  return d.columns[static_cast<size_t>(i)];
}

std::unique_ptr<CTableRecord> Make(const std::string& table) { return Desc(table).make(); }

void Set(CTableRecord& r, const char* column, const std::string& text) {
  r.SetValue(r.desc().FindColumn(column), Value::Text(text));
}

std::string Get(const CTableRecord& r, const char* column) {
  return r.GetValue(r.desc().FindColumn(column)).AsText();
}

// Each column at its maximum passes and one byte more fails; where the maximum is even the
// text is made of two-byte characters, so a character counts two.
TEST(ProductionTables, TextMaximaInBytes) {
  const std::string han = plat::Utf8ToGbk("料");
  struct Case {
    const char* table;
    const char* column;
    int bytes;
  } cases[] = {
      {"WTOrder", "WOCode", 20},         {"WTOrder", "ExchName", 10},        {"WTOrder", "EnterDate", 50},
      {"WTOrder", "Verifier", 250},      {"WTOrder", "ShipAddress", 200},    {"WTOrder", "VenCode", 34},
      {"WTOrders", "IDKey", 26},         {"WTOrders", "ProducerCode", 16},   {"WTOrders", "Memo1", 30},
      {"WTArrival", "ExchName", 8},      {"WTArrival", "EnterDate", 20},     {"WTArrival", "DocCode", 20},
      {"WTArrivals", "Color", 20},       {"WTArrivals", "ProducerCode", 16}, {"WTArrivals", "Position", 50},
      {"WTMaterial", "Memo", 30},        {"WTMaterial", "Handler", 30},      {"WTMaterial", "Verifier", 250},
      {"WTMaterials", "ProducerCode", 20}, {"WTMaterials", "Position", 50},  {"WTMaterials", "WhCode", 16},
      {"ManuOrder", "EnterDate", 50},    {"ManuOrder", "Memo", 100},         {"ManuOrder", "ManuType", 8},
      {"ManuOrders", "SubLabel1", 12},   {"ManuOrders", "ProcessCode", 16},  {"ManuStore", "Handler", 20},
      {"ManuStore", "Memo", 30},         {"ManuStores", "Batch1", 20},       {"ManuReport", "Memo", 200},
      {"ManuReports", "Memo1", 200},     {"ManuCall", "DepCode", 34},        {"ManuCalls", "ProcedureCode", 16},
      {"ManuType", "ManuType", 8},       {"ManuType", "ManuName", 20},       {"ManuType", "CompCode", 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + "." + c.column);
    std::string full;
    while (full.size() + 2 <= static_cast<size_t>(c.bytes)) full += han;
    if (full.size() < static_cast<size_t>(c.bytes)) full += "x";
    std::unique_ptr<CTableRecord> r = Make(c.table);
    Set(*r, c.column, full);
    EXPECT_EQ(r->CheckLengths(), 1);
    Set(*r, c.column, full + "x");
    EXPECT_EQ(r->CheckLengths(), 0);
  }
}

TEST(ProductionTables, LayoutsThatLookAlike) {
  // Reports and calls share their columns after the key; their lines differ only in the
  // name of the header's code.
  auto same_after = [](const TableDesc& a, const TableDesc& b, size_t from, size_t renamed) {
    ASSERT_EQ(a.columns.size(), b.columns.size());
    for (size_t i = from; i < a.columns.size(); ++i) {
      SCOPED_TRACE(a.columns[i].name);
      if (i != renamed) {
        EXPECT_STREQ(a.columns[i].name, b.columns[i].name);
      }
      EXPECT_EQ(a.columns[i].type, b.columns[i].type);
      EXPECT_EQ(a.columns[i].length, b.columns[i].length);
    }
  };
  same_after(Desc("ManuReport"), Desc("ManuCall"), 1, 0);
  same_after(Desc("ManuReports"), Desc("ManuCalls"), 0, 1);
  EXPECT_STREQ(Desc("ManuReports").columns[1].name, "MRCode");
  EXPECT_STREQ(Desc("ManuCalls").columns[1].name, "MCCode");

  // Every table is keyed by its first column alone; the line tables read by item variant
  // take the header's code first, and the production types are read by name.
  struct Alt {
    const char* table;
    std::vector<std::string> columns;
  } alts[] = {
      {"WTOrders", {"WOCode", "InvCode", "Color", "Strength", "Sizes"}},
      {"WTArrivals", {"WACode", "InvCode", "Color", "Strength", "Sizes"}},
      {"ManuOrders", {"MOCode", "InvCode", "Color", "Strength", "Sizes"}},
      {"ManuStores", {"MSCode", "InvCode", "Color", "Strength", "Sizes"}},
      {"ManuType", {"ManuName"}},
  };
  for (const char* table : kAreaTables) {
    const TableEntry* e = FindTableByName(table);
    ASSERT_NE(e, nullptr) << table;
    EXPECT_EQ(e->desc(), &Desc(table)) << table;
    EXPECT_EQ(Desc(table).key_count, 1) << table;
    EXPECT_TRUE(e->in_local_db()) << table;
    EXPECT_EQ(e->synchronised, std::string(table) == "ManuType") << table;
    bool has_alt = false;
    for (const Alt& a : alts) {
      if (std::string(a.table) != table) continue;
      has_alt = true;
      std::vector<std::string> names;
      for (int i : Desc(table).alt_key) names.push_back(Desc(table).columns[static_cast<size_t>(i)].name);
      EXPECT_EQ(names, a.columns) << table;
    }
    EXPECT_EQ(e->read_by_alt_key, has_alt) << table;
  }
  // The production types are a company's, but the company is no part of their key.
  EXPECT_EQ(Desc("ManuType").FindColumn("CompCode"), 2);
  EXPECT_EQ(Column("ManuType", "Deflt").type, ColType::Bool);
}

SessionContext Session(const std::string& comp, const std::string& right = "user") {
  SessionContext s;
  s.accountSet = 1;
  s.userId = "u1";
  s.compCode = comp;
  s.depCode = "D1";
  s.userRight = right;
  return s;
}

using ProductionTablesTest = testdb::GatewayTest;

// The posting rules find a document's order line by the document's code and the line's
// item variant, which is mostly empty: a line saved with empty colour, strength and size
// is found again by empty values, and a line of another variant is not taken for it.
TEST_P(ProductionTablesTest, LinesAreReadByTheirItemVariant) {
  for (const char* table : {"WTOrders", "WTArrivals", "ManuOrders", "ManuStores"}) {
    SCOPED_TRACE(table);
    const TableEntry& e = *FindTableByName(table);
    const char* code = Desc(table).columns[static_cast<size_t>(Desc(table).alt_key[0])].name;
    struct Line {
      const char* id;
      const char* color;
      const char* sizes;
    } lines[] = {{"L1", "", ""}, {"L2", "", "XL"}, {"L'3", "red", " "}};
    for (const Line& l : lines) {
      std::unique_ptr<CTableRecord> r = Make(table);
      Set(*r, "IDKey", l.id);
      Set(*r, code, "D'1");
      Set(*r, "InvCode", "A-1");
      Set(*r, "Color", l.color);
      Set(*r, "Sizes", l.sizes);
      ASSERT_EQ(DispatchSave(RecordMessage(*r, e.code, "W1"), *gw_), 1);
    }
    for (const Line& l : lines) {
      SCOPED_TRACE(l.id);
      std::unique_ptr<CTableRecord> q = Make(table);
      Set(*q, "IDKey", "unknown");
      Set(*q, code, "D'1");
      Set(*q, "InvCode", "A-1");
      Set(*q, "Color", l.color);
      Set(*q, "Sizes", l.sizes);
      CMessageRecord reply;
      ASSERT_EQ(DispatchReadByAltKey(RecordMessage(*q, e.code, "R1", "ReadS"), *gw_, reply), 1);
      EXPECT_EQ(reply.msgtype, "WT2");
      EXPECT_EQ(reply.dest, "Y");
      std::unique_ptr<CTableRecord> found = Make(table);
      found->FromText(reply);
      EXPECT_EQ(Get(*found, "IDKey"), l.id);
    }
    std::unique_ptr<CTableRecord> other = Make(table);
    Set(*other, code, "D'1");
    Set(*other, "InvCode", "A-1");
    Set(*other, "Strength", "S");
    CMessageRecord reply;
    EXPECT_EQ(DispatchReadByAltKey(RecordMessage(*other, e.code, "R1", "ReadS"), *gw_, reply), 0);
    EXPECT_EQ(reply.dest, "N");
  }
}

// "ReadS" of a table without an alternate key reaches no handler, even for a stored row.
TEST_P(ProductionTablesTest, ReadSWithoutAnAlternateKeyFindsNoHandler) {
  for (const char* table : kAreaTables) {
    const TableEntry& e = *FindTableByName(table);
    if (e.read_by_alt_key) continue;
    SCOPED_TRACE(table);
    std::unique_ptr<CTableRecord> r = Make(table);
    r->SetValue(0, Value::Text("K1"));
    ASSERT_EQ(gw_->Upsert(*r), 1);
    CMessageRecord by_key;
    EXPECT_EQ(DispatchRead(RecordMessage(*r, e.code, "R1"), *gw_, by_key), 1);
    CMessageRecord reply;
    EXPECT_EQ(DispatchReadByAltKey(RecordMessage(*r, e.code, "R1", "ReadS"), *gw_, reply), 0);
    EXPECT_EQ(reply.msgtype, " ");
    EXPECT_EQ(reply.dest, " ");
    EXPECT_EQ(reply.socketmsg, "");
  }
}

// Of the area's change messages only those of the production types are offered, and a
// session takes one by the type's company column.
TEST_P(ProductionTablesTest, OnlyProductionTypesReachOtherClients) {
  const std::string top = plat::Utf8ToGbk("一级");
  for (const char* table : kAreaTables) {
    std::unique_ptr<CTableRecord> r = Make(table);
    r->SetValue(0, Value::Text("K1"));
    if (r->desc().FindColumn("CompCode") >= 0) Set(*r, "CompCode", "001");
    CMessageRecord save = RecordMessage(*r, FindTableByName(table)->code, "W1");
    save.rexmit = "1";
    ASSERT_EQ(DispatchSave(save, *gw_), 1) << table;
    ASSERT_FALSE(changes_.empty());
    const CMessageRecord& change = changes_.back();
    EXPECT_EQ(change.msgtype, FindTableByName(table)->code) << table;
    EXPECT_EQ(change.logtime, "0") << table;
    EXPECT_EQ(change.rexmit, "1") << table;
    EXPECT_EQ(WantsNotification(Session("001", top), change, 1, false), std::string(table) == "ManuType")
        << table;
  }

  struct Case {
    const char* name;
    std::string row_comp, session_comp;
    bool web_flag;
    int expected;
  } cases[] = {
      {"own_company", "001", "001", false, 1},
      {"other_company", "002", "001", false, 0},
      {"shared_types", "000", "001", false, 1},
      {"shared_types_web", "000", "001", true, 0},
      {"own_company_web", "001", "001", true, 1},
  };
  for (const Case& c : cases) {
    CManuTypeRecord t;
    t.ManuType = "T" + c.row_comp;
    t.ManuName = "Assembly";
    t.CompCode = c.row_comp;
    changes_.clear();
    ASSERT_EQ(gw_->Upsert(t), 1);
    ASSERT_EQ(changes_.size(), 1u);
    EXPECT_EQ(WantsNotification(Session(c.session_comp), changes_[0], 1, c.web_flag), c.expected) << c.name;
  }
}

// After a login the production types changed since the client's last synchronisation
// day are sent to the user; a type stamped exactly at the start of that day is not.
TEST_P(ProductionTablesTest, ProductionTypesAreSynchronisedFromTheDayGiven) {
  const struct {
    const char* type;
    const char* stamp;
  } rows[] = {{"OLD", "20260104-23:59:59"}, {"MIDNT", "20260105-00:00:00"}, {"NEW", "20260105-00:00:01"}};
  for (const auto& row : rows) {
    CManuTypeRecord t;
    t.ManuType = row.type;
    t.ManuName = std::string("N ") + row.type;
    t.CompCode = "002";
    t.Deflt = 1;
    ASSERT_EQ(gw_->Upsert(t), 1);
    gw_->ExecuteSql(std::string("update ManuType set updatetime = \"") + row.stamp + "\" where ManuType = \"" +
                    row.type + "\"");
  }
  struct Case {
    const char* sync_date;
    std::vector<std::string> types;
  } cases[] = {
      {"", {"MIDNT", "NEW", "OLD"}},
      {"2026010", {"MIDNT", "NEW", "OLD"}},
      {"20260105-17:45:00", {"NEW"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sync_date);
    SessionContext s = Session("001");
    s.syncDate = c.sync_date;
    std::vector<std::string> types;
    std::vector<std::string> errors;
    ASSERT_EQ(SyncAll(s, *gw_,
                      [&](CMessageRecord& m) {
                        if (m.msgtype != "314") return;
                        EXPECT_EQ(m.msgcode, "TS");
                        EXPECT_EQ(m.sendto, "u1");
                        EXPECT_EQ(m.sendroute, "FIRM");
                        CManuTypeRecord t;
                        t.FromText(m);
                        EXPECT_EQ(t.ManuName, "N " + t.ManuType);
                        EXPECT_EQ(t.CompCode, "002");
                        EXPECT_EQ(t.Deflt, 1);
                        types.push_back(t.ManuType);
                      },
                      [&](const std::string& table, const std::string& error) {
                        errors.push_back(table + ": " + error);
                      }),
              1);
    std::sort(types.begin(), types.end());
    EXPECT_EQ(types, c.types);
    EXPECT_TRUE(errors.empty()) << errors.front();
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, ProductionTablesTest, ::testing::Values(Kind::Sqlite, Kind::Postgres),
                         [](const auto& info) { return std::string(testdb::KindName(info.param)); });

}  // namespace
