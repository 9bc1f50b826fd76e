// The real server binary with two SQLite account sets: the SQL a client of one set sends
// reaches no file but its own set's, while its ordinary statements work as before. And an
// account set on an ODBC data source other than PostgreSQL.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/db/db.h"
#include "tables/partners/DistrictCode.h"
#include "tables/system/SortBy.h"
#include "tests/support/db_fixture.h"
#include "tests/support/e2e_helpers.h"
#include "tests/support/time_scale.h"

namespace {

using testsupport::AdminLogin;
using testsupport::RecordMessage;
using testsupport::ServerProcess;
using testsupport::SessionClient;

CMessageRecord Statement(const std::string& sql) {
  CSortByRecord p;
  p.key1 = sql;
  return RecordMessage(p, "SB", "E1", "ExecuteSQL");
}

CMessageRecord Select(const std::string& sql, const std::string& slot) {
  CSortByRecord p;
  p.key1 = "DistrictCode";
  p.key2 = sql;
  p.content1 = slot;
  return RecordMessage(p, "SB", "S1", "Select");
}

class AccountSetsTest : public ::testing::Test {
 protected:
  // Lines of the configuration beyond the two sets.
  virtual std::string Settings() const { return std::string(); }
  void SetUp() override {
    ASSERT_TRUE(server_.Start(ServerProcess::Config(2) + Settings())) << server_.Output();
    for (int set : {1, 2}) {
      auto& c = clients_[set - 1];
      c = std::make_unique<SessionClient>();
      ASSERT_TRUE(c->Connect(server_.port()));
      ASSERT_EQ(c->Login(AdminLogin(set)).substr(0, 2), "Y:");
    }
  }

  SessionClient& Set(int n) { return *clients_[n - 1]; }

  void SaveDistrict(int set, const std::string& code, const std::string& name) {
    CDistrictCodeRecord r;
    r.DistCode = code;
    r.CompCode = "001";
    r.DistName = name;
    CMessageRecord reply;
    ASSERT_TRUE(Set(set).Request(RecordMessage(r, "10", "W1"), reply));
    ASSERT_EQ(reply.dest, "Y") << reply.reject;
  }

  // The district's name as account set `set` reads it; empty when there is none.
  std::string DistrictName(int set, const std::string& code) {
    CDistrictCodeRecord key;
    key.DistCode = code;
    key.CompCode = "001";
    CMessageRecord reply;
    EXPECT_TRUE(Set(set).Request(RecordMessage(key, "10", "R1"), reply));
    if (reply.dest != "Y") return "";
    CDistrictCodeRecord row;
    row.FromText(reply);
    return row.DistName;
  }

  CMessageRecord Run(int set, const std::string& sql) {
    CMessageRecord reply;
    EXPECT_TRUE(Set(set).Request(Statement(sql), reply));
    EXPECT_EQ(reply.msgcode, "E2");
    return reply;
  }

  std::string Path(const std::string& relative) const { return server_.dir() + "/" + relative; }

  ServerProcess server_;
  std::unique_ptr<SessionClient> clients_[2];
};

TEST_F(AccountSetsTest, ClientSqlReachesNoOtherFile) {
  SaveDistrict(1, "d1", "one");
  SaveDistrict(2, "d2", "two");
  {
    // An SQLite file beside the books, with one row.
    auto side = plat::db::OpenSqlite(Path("Data/side.mdb"), /*create=*/true);
    side->Execute("create table t (x integer)");
    side->Execute("insert into t values (1)");
  }
  // A statement runs in a transaction of its own, where ATTACH and VACUUM cannot, and
  // which the client may not end to run them outside it.
  struct Case {
    const char* name;
    std::string sql;
  } cases[] = {
      {"other_account_set", "ATTACH DATABASE 'Data/data1.mdb' AS x"},
      {"other_account_set_then_write",
       "ATTACH DATABASE 'Data/data1.mdb' AS x; update x.DistrictCode set DistName = 'changed'"},
      {"absolute_path", "attach database '" + Path("Data/data1.mdb") + "' as x"},
      {"new_file", "ATTACH DATABASE 'Data/new.mdb' AS x; create table x.t (x integer)"},
      {"file_beside_the_books", "ATTACH DATABASE 'Data/side.mdb' AS x; insert into x.t values (2)"},
      {"outside_the_transaction", "commit; ATTACH DATABASE 'Data/data1.mdb' AS x; begin"},
      {"vacuum_into", "VACUUM INTO 'Data/copy.mdb'"},
      {"vacuum_into_outside_the_transaction", "commit; VACUUM INTO 'Data/copy.mdb'; begin"},
      {"detach", "DETACH DATABASE x"},
      {"temp_directory", "PRAGMA temp_store_directory = 'Data'"},
      {"extension", "select load_extension('Data/side.mdb')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMessageRecord reply = Run(2, c.sql);
    EXPECT_EQ(reply.dest, "N");
    EXPECT_FALSE(reply.reject.empty());
    EXPECT_EQ(reply.reject.find('\n'), std::string::npos) << reply.reject;
    // The connection has no alias left over to write through.
    EXPECT_EQ(Run(2, "update x.DistrictCode set DistName = 'changed'").dest, "N");
  }
  EXPECT_NE(Run(2, cases[0].sql).reject.find("ATTACH"), std::string::npos);

  // A Select on a reader connection may neither attach nor read through an alias.
  CMessageRecord reply;
  ASSERT_TRUE(Set(2).SendMessage(Select("ATTACH DATABASE 'Data/data1.mdb' AS x", "3"), 'X'));
  ASSERT_TRUE(Set(2).SendMessage(Select("select * from x.DistrictCode", "4"), 'X'));
  CSortByRecord count;
  count.content1 = "4";
  ASSERT_TRUE(Set(2).Request(RecordMessage(count, "SB", "S1", "Count"), reply));
  EXPECT_EQ(reply.dest, "0");

  EXPECT_EQ(DistrictName(1, "d1"), "one");
  EXPECT_EQ(DistrictName(1, "d2"), "");
  EXPECT_FALSE(std::filesystem::exists(Path("Data/new.mdb")));
  EXPECT_FALSE(std::filesystem::exists(Path("Data/copy.mdb")));
  auto side = plat::db::OpenSqlite(Path("Data/side.mdb"), /*create=*/false);
  auto rows = side->Query("select count(*) from t", plat::db::RecordsetType::Snapshot);
  EXPECT_EQ(rows->GetValue(0).AsLong(), 1);
}

TEST_F(AccountSetsTest, OrdinaryClientSqlStillWorks) {
  SaveDistrict(2, "d2", "two");
  struct Case {
    const char* name;
    std::string sql;
  } cases[] = {
      {"update", "update DistrictCode set DistName = 'renamed' where DistCode = 'd2'"},
      {"pragma", "PRAGMA case_sensitive_like = 0"},
      {"table_of_its_own", "create table scratch (x integer); insert into scratch values (1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMessageRecord reply = Run(2, c.sql);
    EXPECT_EQ(reply.dest, "Y") << reply.reject;
  }
  EXPECT_EQ(DistrictName(2, "d2"), "renamed");
  // A Select after the refused ones reads the set's own rows.
  ASSERT_EQ(Run(2, "commit; ATTACH DATABASE 'Data/data1.mdb' AS x; begin").dest, "N");
  ASSERT_TRUE(Set(2).SendMessage(Select("select * from DistrictCode", "5"), 'X'));
  CSortByRecord count;
  count.content1 = "5";
  CMessageRecord reply;
  ASSERT_TRUE(Set(2).Request(RecordMessage(count, "SB", "S1", "Count"), reply));
  EXPECT_EQ(reply.dest, "1");
}

// Bounds of one set are its own: each of the two has half of "TotalResultMemoryLimit", and
// at most as many client statements of one set run at once as the machine has cores.
class SetBoundsTest : public AccountSetsTest {
 protected:
  static int SqlSeconds() { return 10 * testsupport::TimeScale(); }
  std::string Settings() const override {
    return "TotalResultMemoryLimit 4\nSqlTimeLimit " + std::to_string(SqlSeconds()) + "\n";
  }
  // `rows` rows of DistrictCode's form, each with a memo of 1000 bytes; without an end
  // when `rows` is 0 (and then none).
  static std::string Rows(int rows) {
    return "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c" +
           (rows > 0 ? " WHERE x < " + std::to_string(rows) : std::string()) +
           ") SELECT 'K' || x AS DistCode, 'n' AS DistName, hex(zeroblob(500)) AS Memo FROM c" +
           (rows > 0 ? std::string() : " WHERE x < 0");
  }
  static CMessageRecord Count(const std::string& slot) {
    CSortByRecord count;
    count.content1 = slot;
    return RecordMessage(count, "SB", "S1", "Count");
  }
  static int Rows(SessionClient& client, const std::string& slot) {
    CMessageRecord reply;
    EXPECT_TRUE(client.Request(Count(slot), reply));
    return std::atoi(reply.dest.c_str());
  }
};

// A client of set 1 selects far more than the whole total: its slots keep the rows of its
// set's share, and a Select of 50 rows of set 2 gets them all.
TEST_F(SetBoundsTest, OneSetsResultsLeaveTheOtherSetItsShare) {
  ASSERT_TRUE(Set(1).SendMessage(Select(Rows(30000), "1"), 'X'));
  const int held = Rows(Set(1), "1");
  EXPECT_GT(held, 0);
  EXPECT_LT(held, 30000);
  ASSERT_TRUE(Set(2).SendMessage(Select(Rows(50), "1"), 'X'));
  EXPECT_EQ(Rows(Set(2), "1"), 50);
  EXPECT_TRUE(server_.WaitForOutput("that the results of account set 1 may hold together")) << server_.Output();
}

// As many clients of set 1 as the machine has cores run Selects without an end, each until
// "SqlTimeLimit". While they all run, set 2 logs in and runs a statement of its own, and
// set 1's reads by key are served.
TEST_F(SetBoundsTest, ASetsBusyStatementsHoldNoLoginOrStatementOfAnotherSet) {
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<std::unique_ptr<SessionClient>> busy;
  for (int i = 0; i < cores; ++i) {
    const std::string id = "b" + std::to_string(i);
    testsupport::SaveUser(Set(1), id);
    busy.push_back(testsupport::LoggedIn(server_.port(), testsupport::UserLogin(id)));
    ASSERT_TRUE(busy.back());
  }
  testsupport::SaveUser(Set(1), "reader");
  auto reader = testsupport::LoggedIn(server_.port(), testsupport::UserLogin("reader"));
  ASSERT_TRUE(reader);
  for (auto& client : busy) {
    ASSERT_TRUE(client->SendMessage(Select(Rows(0), "1"), 'X'));
    ASSERT_TRUE(client->SendMessage(Count("1"), 'X'));
  }

  SessionClient other;
  ASSERT_TRUE(other.Connect(server_.port()));
  ASSERT_EQ(other.Login(AdminLogin(2)).substr(0, 2), "Y:");
  CMessageRecord reply;
  ASSERT_TRUE(other.Request(Statement("update DistrictCode set DistName = 'two' where DistCode = 'none'"), reply));
  EXPECT_EQ(reply.dest, "Y") << reply.reject;
  EXPECT_EQ(testsupport::Ask(*reader, testsupport::DistrictRead("none")).dest, "N");  // a read by key of set 1's
  for (auto& client : busy) EXPECT_FALSE(testsupport::Answered(*client)) << "a busy statement of set 1 ended early";

  for (auto& client : busy) {
    const CMessageRecord count = testsupport::NextAnswer(*client);
    EXPECT_EQ(count.dest, "0");
  }
}

// On the SQLite ODBC driver: the account set opens at start-up (its tables made there, its
// users marked logged off), is not logged unavailable, and is served: the administrator
// logs in, and a save reaches the source's file and reads back.
TEST(OtherOdbcAccountSet, OpensAndIsServed) {
  std::string why;
  std::unique_ptr<testdb::SqliteOdbcSource> source = testdb::SqliteOdbcSource::Make(&why);
  if (!source) GTEST_SKIP() << why;
  ServerProcess server;
  ASSERT_TRUE(server.Start(ServerProcess::Config(1, "N", source->dsn()))) << server.Output();
  SessionClient admin;
  ASSERT_TRUE(admin.Connect(server.port()));
  ASSERT_EQ(admin.Login(AdminLogin(1)).substr(0, 2), "Y:") << server.Output();
  CMessageRecord reply;
  ASSERT_TRUE(admin.Request(testsupport::DistrictSave("o1", "other"), reply));
  EXPECT_EQ(reply.dest, "Y") << reply.reject;
  ASSERT_TRUE(admin.Request(testsupport::DistrictRead("o1"), reply));
  ASSERT_EQ(reply.dest, "Y") << reply.reject;
  CDistrictCodeRecord row;
  row.FromText(reply);
  EXPECT_EQ(row.DistName, "other");
  {
    auto file = plat::db::OpenSqlite(source->file(), /*create=*/false);
    auto rs = file->Query("select DistName from DistrictCode where DistCode = 'o1'", plat::db::RecordsetType::ForwardOnly);
    ASSERT_FALSE(rs->IsEOF());
    EXPECT_EQ(rs->GetValue(0).AsText(), "other");
  }
  // Its start-up lines are written before the server listens.
  EXPECT_EQ(server.Output().find("unavailable"), std::string::npos) << server.Output();
}

// Two account sets on one fresh PostgreSQL database, each opened on its own thread: the
// tables and the administrator are made once, neither set is logged as refusing to open,
// and both serve from the start.
TEST(SharedDatabase, TwoSetsOnOneFreshDatabaseBothOpenAtStart) {
  std::string why;
  auto place = testdb::Place::Make(testdb::Kind::Postgres, &why);
  if (!place) GTEST_SKIP() << why;
  ServerProcess server;
  ASSERT_TRUE(server.Start(testsupport::OdbcSetsConfig({place.get(), place.get()}))) << server.Output();
  for (int set : {1, 2}) {
    SessionClient admin;
    ASSERT_TRUE(admin.Connect(server.port()));
    EXPECT_EQ(admin.Login(AdminLogin(set)).substr(0, 2), "Y:") << server.Output();
  }
  EXPECT_EQ(server.Output().find("unavailable"), std::string::npos) << server.Output();
}

// A PostgreSQL account set whose database is reached but refuses to open (a trigger of its
// own refuses the server's first update) is logged once as refusing, not as unreachable;
// it serves no login meanwhile, is tried again in the background, and serves once the
// database takes it.
TEST(RefusingAccountSet, IsTriedAgainAndServesOnceItOpens) {
  testsupport::EngineServer engine;
  std::string why;
  if (!engine.Prepare(testdb::Kind::Postgres, &why)) GTEST_SKIP() << why;
  engine.Direct()->ExecuteBound(
      "CREATE FUNCTION refuse_open() RETURNS trigger LANGUAGE plpgsql AS "
      "$$ BEGIN RAISE EXCEPTION 'refused by the test'; END $$",
      {});
  engine.Direct()->ExecuteBound(
      "CREATE TRIGGER refuse_open BEFORE UPDATE ON userinfo FOR EACH STATEMENT EXECUTE FUNCTION refuse_open()", {});
  ASSERT_TRUE(engine.Start()) << engine.server().Output();
  const std::string refusing = "账套1: unavailable, its database refuses to open";
  ASSERT_TRUE(engine.server().WaitForOutput(refusing)) << engine.server().Output();
  {
    SessionClient admin;
    ASSERT_TRUE(admin.Connect(engine.port()));
    EXPECT_EQ(admin.Login(AdminLogin(1)).substr(0, 1), "N");
  }
  engine.Direct()->ExecuteBound("DROP TRIGGER refuse_open ON userinfo", {});
  ASSERT_TRUE(engine.server().WaitForOutput("账套1: available, its database is open")) << engine.server().Output();
  EXPECT_TRUE(testsupport::LoggedIn(engine.port(), AdminLogin(1)));
  const std::string output = engine.server().Output();
  EXPECT_EQ(output.find(refusing), output.rfind(refusing)) << output;
  EXPECT_EQ(output.find("cannot be reached"), std::string::npos) << output;
}

}  // namespace
