/*
 * Exercises the local work database: opening or creating its file, matching described tables to
 * the names found there, and writing records by key. Records go in through upserts or
 * ApplyMessage, and plain queries on the same connection then read the rows back. The change sink
 * is the second observation point, showing which writes are announced and with what message
 * fields. Files with an older layout are built by hand and closed before CLocalDb opens them. The
 * last test compares the log settings of the gateway's database with those of the local one.
 */
#include "db/local_db.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "db/gateway.h"
#include "rules/layer_takes.h"
#include "tables/partners/DistrictCode.h"
#include "tables/stock/CurrentStock.h"
#include "tables/stock/FIFOCost.h"
#include "tables/stock/FILOCost.h"
#include "tables/system/GenericConfig.h"
#include "tests/support/db_fixture.h"

namespace {

// The cases pin a cut at the first underscore: the part after it is used, or the part before it
// when nothing follows. So "a_b_DistrictCode" loses just "a_", while "DistrictCode_" keeps its
// front part.
TEST(LocalTableName, OwnerPrefixes) {
  struct Case {
    const char* definition;
    const char* table;
  } cases[] = {{"dbo_SaleOrders", "SaleOrders"}, {"SaleOrders", "SaleOrders"},
               {"DistrictCode_", "DistrictCode"}, {"a_b_DistrictCode", "b_DistrictCode"},
               {"_X", "X"}};
  for (const Case& c : cases) EXPECT_EQ(LocalTableName(c.definition), c.table) << c.definition;
}

// Gives each test a fresh SQLite place. path_ is just a name below that place; SetUp creates no
// database there, which lets a test check that Open makes the file.
class LocalDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    place_ = testdb::Place::Make(testdb::Kind::Sqlite, nullptr);
    path_ = place_->dir() + "/Data/SampleData.mdb";
  }
  std::unique_ptr<testdb::Place> place_;
  std::string path_;
};

TEST_F(LocalDbTest, CreatedWhenMissingAndSeekUpsertKeepsOneRow) {
  CLocalDb local;
  std::vector<CMessageRecord> changes;
  // Set before Open and the upserts, so no announcement is missed. The sink captures changes by
  // reference, so the vector has to outlive its use.
  local.SetChangeSink([&](const CMessageRecord& m, int set) {
    EXPECT_EQ(set, 0);
    changes.push_back(m);
  });
  ASSERT_EQ(local.Open(path_, ""), 1);
  EXPECT_TRUE(std::filesystem::exists(path_));
  EXPECT_NE(local.TableRecordset("DistrictCode"), nullptr);
  EXPECT_EQ(local.TableRecordset("InstantMessage"), nullptr);  // never opened locally
  EXPECT_EQ(local.TableRecordset("Admin"), nullptr);

  CDistrictCodeRecord r;
  // The apostrophe is deliberate: a key pasted unescaped into a quoted SQL literal would break the
  // statement, here and on the second upsert that must find the row again.
  r.DistCode = "O'1";
  r.CompCode = "001";
  r.DistName = "first";
  r.updatetime = "20200101-00:00:00";
  ASSERT_EQ(local.UpsertAndNotify(r), 1);
  r.DistName = "second";
  // Same key with a new name, so this has to update. Two announcements but one stored row show
  // that an update notifies just as an insert does.
  ASSERT_EQ(local.UpsertAndNotify(r), 1);
  // ASSERT rather than EXPECT, because changes[1] below would be out of range with fewer than two
  // entries.
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[1].msgtype, "10");
  EXPECT_EQ(changes[1].msgcode, "TS");
  EXPECT_EQ(changes[1].sendroute, "FIRM");

  auto rs = local.database().Query("select * from DistrictCode", plat::db::RecordsetType::Snapshot);
  ASSERT_EQ(rs->RecordCount(), 1);
  CDistrictCodeRecord got;
  got.GetFieldsDao(*rs);
  EXPECT_EQ(got.DistName, "second");
  EXPECT_EQ(got.updatetime, "20200101-00:00:00");  // the local database keeps the record's stamp

  // "delete *" and the double-quoted literal are Access forms; SQLite's own grammar has no "*"
  // after delete, so Execute has to adapt the text. The row's key is O'1, so nothing matches, yet
  // the result is 1: it reports success, not a row count.
  EXPECT_EQ(local.Execute("delete * from DistrictCode where DistCode = \"none\""), 1);
  EXPECT_EQ(local.Execute("delete * from DistrictCode "), 1);
  r.DistName = "third";
  // The row was removed by SQL behind the table recordset's back. The upsert must notice that the
  // key is gone and insert, leaving one row again.
  ASSERT_EQ(local.UpsertAndNotify(r), 1);
  auto after = local.database().Query("select * from DistrictCode", plat::db::RecordsetType::Snapshot);
  EXPECT_EQ(after->RecordCount(), 1);

  // A copy with the same key, so the 101-character Memo is what differs from the upsert that just
  // succeeded. The failure comes back as 0, not as an exception.
  CDistrictCodeRecord too_long = r;
  too_long.Memo = std::string(101, 'm');
  EXPECT_EQ(local.UpsertAndNotify(too_long), 0);
}

TEST_F(LocalDbTest, PrefixedAndMissingTables) {
  {
    // The inner scope closes this connection before CLocalDb opens the same file.
    auto db = plat::db::OpenSqlite(place_->dir() + "/partial.mdb", true);
    db->ExecuteBound("CREATE TABLE dbo_GenericConfig (mainid TEXT, subid TEXT, content TEXT, "
                     "updatetime TEXT, PRIMARY KEY (mainid, subid))",
                     {});
    // SQLite itself ignores case in table names, so this table also occupies the name
    // DistrictCode. Open still succeeds, but the recordset for that table stays null.
    db->ExecuteBound("CREATE TABLE districtcode (x TEXT PRIMARY KEY)", {});
  }
  CLocalDb local;
  ASSERT_EQ(local.Open(place_->dir() + "/partial.mdb", ""), 1);
  EXPECT_NE(local.TableRecordset("GenericConfig"), nullptr);
  EXPECT_EQ(local.TableRecordset("DistrictCode"), nullptr);  // names match case and all

  CGenericConfigRecord g;
  g.mainid = "XSDD";
  g.subid = "id";
  g.content = "000007";
  ASSERT_EQ(local.UpsertQuiet(g), 1);
  // Repeating the upsert with an unchanged record must find the existing mainid and subid pair,
  // not add a second row or fail on the primary key.
  ASSERT_EQ(local.UpsertQuiet(g), 1);
  // Queried under the prefixed name: the record went into the table the file already had, not into
  // a new unprefixed one.
  auto rs = local.database().Query("select * from dbo_GenericConfig", plat::db::RecordsetType::Snapshot);
  EXPECT_EQ(rs->RecordCount(), 1);

  CDistrictCodeRecord absent;
  EXPECT_EQ(local.UpsertAndNotify(absent), 1);  // a table the file lacks: nothing to do

  CMessageRecord m;
  m.msgtype = "GC";
  g.content = "000008";
  g.ToText(m);
  // Set after ToText so that the type used for dispatch is GC whatever ToText leaves in the field.
  m.msgtype = "GC";
  EXPECT_EQ(local.ApplyMessage(m), 1);
  // The body is still a valid record; an unknown type alone makes ApplyMessage return 0.
  m.msgtype = "ZZ";
  EXPECT_EQ(local.ApplyMessage(m), 0);
}

// A file made before tables were described gains them at its next open: a local upsert
// then stores its row instead of reporting success for a table that is not there. So do
// the server's own tables and the columns that an older one of them lacks.
TEST_F(LocalDbTest, ExistingFileGainsTheTablesDescribedSince) {
  const std::string path = place_->dir() + "/older.mdb";
  {
    auto db = plat::db::OpenSqlite(path, true);
    db->ExecuteBound("CREATE TABLE GenericConfig (mainid TEXT, subid TEXT, content TEXT, "
                     "updatetime TEXT, PRIMARY KEY (mainid, subid))",
                     {});
    db->ExecuteBound("CREATE TABLE CostLayerTake (OutKey TEXT, LayerTable TEXT, IDKey TEXT, Qty REAL, "
                     "PRIMARY KEY (OutKey, LayerTable, IDKey))",
                     {});
    db->ExecuteBound("INSERT INTO CostLayerTake VALUES ('O1', 'FIFOCost', 'L1', 2)", {});
  }
  // The first pass has to add the tables, the second has to find them and keep their rows. Keys
  // carry the pass number, so the counts go 1 then 2, which is open + 1; a table made afresh on
  // the second open would show 1.
  for (int open = 0; open < 2; ++open) {
    SCOPED_TRACE(open == 0 ? "first open" : "second open");
    CLocalDb local;
    ASSERT_EQ(local.Open(path, ""), 1);
    ASSERT_NE(local.TableRecordset("DistrictCode"), nullptr);
    CDistrictCodeRecord r;
    r.DistCode = "D" + std::to_string(open);
    r.CompCode = "001";
    ASSERT_EQ(local.UpsertQuiet(r), 1);
    auto rs = local.database().Query("select * from DistrictCode", plat::db::RecordsetType::Snapshot);
    EXPECT_EQ(rs->RecordCount(), open + 1);
    CCurrentStockRecord stock;
    stock.CompCode = "001";
    stock.WhCode = "W" + std::to_string(open);
    stock.InvCode = "I";
    ASSERT_EQ(local.UpsertQuiet(stock), 1);
    CFIFOCostRecord layer;
    layer.IDKey = "L" + std::to_string(open);
    // No change sink is set in this test, and the notifying upsert must still succeed.
    ASSERT_EQ(local.UpsertAndNotify(layer), 1);
    for (const char* table : {"CurrentStock", "FIFOCost"}) {
      auto rows = local.database().Query(std::string("select * from ") + table, plat::db::RecordsetType::Snapshot);
      EXPECT_EQ(rows->RecordCount(), open + 1) << table;
    }
  }
  // The table that was there keeps its own layout: it is not made again.
  auto db = plat::db::OpenSqlite(path, false);
  auto rs = db->Query("select * from GenericConfig", plat::db::RecordsetType::Snapshot);
  EXPECT_EQ(rs->FieldCount(), 4);
  // The server's table has every column now, its row kept; the one it lacked is made.
  for (const TableDesc* desc : {&CCostLayerTakeRecord::Desc(), &CCostLayerMadeRecord::Desc()}) {
    auto rows = db->Query("select * from " + desc->name, plat::db::RecordsetType::Snapshot);
    EXPECT_EQ(rows->FieldCount(), static_cast<int>(desc->columns.size())) << desc->name;
    // The pointer comparison relies on Desc() returning the same object on each call. The take
    // table keeps its one inserted row, and the newly made table is empty.
    EXPECT_EQ(rows->RecordCount(), desc == &CCostLayerTakeRecord::Desc() ? 1 : 0) << desc->name;
  }
}

// The cost layers have no table recordset: their local upserts select the row by IDKey.
// The notifying ones stamp the time and announce the row; the quiet ones do neither.
TEST_F(LocalDbTest, CostLayersSelectedByIdKey) {
  CLocalDb local;
  std::vector<CMessageRecord> changes;
  local.SetChangeSink([&](const CMessageRecord& m, int) { changes.push_back(m); });
  ASSERT_EQ(local.Open(path_, ""), 1);
  EXPECT_EQ(local.TableRecordset("FIFOCost"), nullptr);
  const std::string old_stamp = "20200101-00:00:00";
  struct Case {
    std::unique_ptr<CTableRecord> layer;
    const char* code;
  };
  // Case holds a unique_ptr and so cannot be copied; an initializer list would need copies, hence
  // the push_back calls with temporaries.
  std::vector<Case> cases;
  cases.push_back({std::make_unique<CFIFOCostRecord>(), "12P"});
  cases.push_back({std::make_unique<CFILOCostRecord>(), "12Q"});
  for (Case& c : cases) {
    CTableRecord& r = *c.layer;
    const TableDesc& d = r.desc();
    SCOPED_TRACE(d.name);
    // Columns are reached by name through the descriptor, so one loop body serves both layer
    // types.
    auto set = [&](const char* column, const plat::db::Value& v) { r.SetValue(d.FindColumn(column), v); };
    set("IDKey", plat::db::Value::Text("L'1"));
    set("Qty", plat::db::Value::Double(5));
    set("updatetime", plat::db::Value::Text(old_stamp));
    changes.clear();
    ASSERT_EQ(local.UpsertQuiet(r), 1);
    EXPECT_TRUE(changes.empty());
    set("Qty", plat::db::Value::Double(2.5));
    ASSERT_EQ(local.UpsertAndNotify(r), 1);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].msgtype, c.code);
    EXPECT_EQ(changes[0].msgcode, "TS");
    // Read from the record after the upsert: the new time is written back into the caller's object
    // as well as into the row.
    const std::string stamp = r.ColumnText(d.FindColumn("updatetime"));
    EXPECT_NE(stamp, old_stamp);
    // Eight date digits, a dash and eight characters of time, as in 20200101-00:00:00, make 17.
    EXPECT_EQ(stamp.size(), 17u);

    auto rs = local.database().Query("select * from " + d.name, plat::db::RecordsetType::Snapshot);
    ASSERT_EQ(rs->RecordCount(), 1);
    std::unique_ptr<CTableRecord> got = d.make();
    got->GetFieldsDao(*rs);
    // ColumnText gives this quantity eight decimals, so 2.5 reads as 2.50000000. It also shows
    // that the update replaced the earlier 5.
    EXPECT_EQ(got->ColumnText(d.FindColumn("Qty")), "2.50000000");
    EXPECT_EQ(got->ColumnText(d.FindColumn("updatetime")), stamp);
    // The quiet upsert keeps the record's own stamp.
    set("updatetime", plat::db::Value::Text(old_stamp));
    ASSERT_EQ(local.UpsertQuiet(r), 1);
    auto again = local.database().Query("select * from " + d.name, plat::db::RecordsetType::Snapshot);
    got->GetFieldsDao(*again);
    EXPECT_EQ(got->ColumnText(d.FindColumn("updatetime")), old_stamp);
  }
  // A layer carried in a message is applied quietly.
  CFIFOCostRecord layer;
  layer.IDKey = "L2";
  CMessageRecord m;
  layer.ToText(m);
  m.msgtype = "12P";
  changes.clear();
  EXPECT_EQ(local.ApplyMessage(m), 1);
  EXPECT_TRUE(changes.empty());
  auto rs = local.database().Query("select * from FIFOCost", plat::db::RecordsetType::Snapshot);
  // One row is L'1 from the loop above, the other L2 from the message.
  EXPECT_EQ(rs->RecordCount(), 2);
}

// The account set's file and the local work database both run in the write-ahead log with
// every commit synced; the mode stays in the file for every later connection.
TEST(DurableLog, AccountSetAndLocalDatabaseOpenInWalWithFullSync) {
  auto place = testdb::Place::Make(testdb::Kind::Sqlite, nullptr);
  {
    // Creates the described tables over a connection of its own, which closes before the gateway
    // opens the file.
    auto db = place->Connect();
    EnsureDescribedTables(*db);
  }
  CDbGateway gateway(1);
  gateway.OpenDao(place->path());
  CLocalDb local;
  local.Open(place->dir() + "/Data/SampleData.mdb", "");
  struct Case {
    const char* name;
    // A reference, so gateway and local must outlive the array. It also lets the loop run queries
    // through a const Case.
    plat::db::Database& db;
    std::string path;
  } cases[] = {{"account set", gateway.database(), place->path()},
               {"local work database", local.database(), place->dir() + "/Data/SampleData.mdb"}};
  for (const Case& c : cases) {
    auto mode = c.db.QueryBound("PRAGMA journal_mode", {}, plat::db::RecordsetType::ForwardOnly);
    EXPECT_EQ(mode->GetValue(0).AsText(), "wal") << c.name;
    // SQLite keeps this setting per connection and not in the file, so it is checked on the
    // connection in use, not on the second one opened below.
    auto sync = c.db.QueryBound("PRAGMA synchronous", {}, plat::db::RecordsetType::ForwardOnly);
    EXPECT_EQ(sync->GetValue(0).AsLong(), 2) << c.name;  // FULL
    auto other = plat::db::OpenSqlite(c.path, false);
    auto kept = other->QueryBound("PRAGMA journal_mode", {}, plat::db::RecordsetType::ForwardOnly);
    EXPECT_EQ(kept->GetValue(0).AsText(), "wal") << c.name;
  }
}

}  // namespace
