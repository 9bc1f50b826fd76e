// The real server with two account sets, set 1's database broken before the start: a set
// that cannot be opened is unavailable on its own (its logins refused, its reason logged)
// while set 2 serves, and serves once it is mended; automatic-backup rows that set 1's own
// database refuses leave it without an automatic backup, served. And two PostgreSQL sets
// whose first opens run side by side.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "db/gateway.h"
#include "platform/db/db.h"
#include "tests/support/db_fixture.h"
#include "tests/support/e2e_helpers.h"
#include "tests/support/table_template.h"

namespace {

using testsupport::AdminLogin;
using testsupport::Ask;
using testsupport::DistrictRead;
using testsupport::DistrictSave;
using testsupport::ServerProcess;
using testsupport::SessionClient;

const std::string kRefusing = "账套1: unavailable, its database refuses to open";
const std::string kAvailable = "账套1: available, its database is open";
const std::string kLoginRefused = "login of admin on account set 1 refused: the account set is unavailable: ";
const std::string kNoBackup = "账套1: the automatic backup's settings cannot be read or written, no automatic backup runs";

// Set 1's database as a case prepares and mends it: an SQLite file in the server's folder,
// or a PostgreSQL database that starts with every table.
struct SetOne {
  std::string file;
  std::unique_ptr<testdb::Place> place;

  std::unique_ptr<plat::db::Database> Connect() const {
    if (place) return place->Connect();
    return plat::db::OpenSqlite(file, /*create=*/true);
  }
};

struct BrokenStart {
  const char* name;
  testdb::Kind kind;
  std::function<void(SetOne&)> plant;
  // Mends the set; null: the set opens despite what was planted.
  std::function<void(SetOne&)> repair;
  const char* reason;  // what the log says of the fault
};

void PrintTo(const BrokenStart& c, std::ostream* os) { *os << c.name; }

void Run(SetOne& set, const std::string& sql) { set.Connect()->ExecuteBound(sql, {}); }

// The server's tables, then `sql` (an SQLite trigger, a PostgreSQL constraint).
std::function<void(SetOne&)> WithTables(const std::string& sql) {
  return [sql](SetOne& set) {
    auto db = set.Connect();
    if (!set.place) EnsureDescribedTables(*db);
    db->ExecuteBound(sql, {});
  };
}

const BrokenStart kBrokenStarts[] = {
    {"DamagedFile", testdb::Kind::Sqlite,
     [](SetOne& set) {
       std::ofstream out(set.file, std::ios::binary);
       for (int i = 0; i < 200; ++i) out << "this is no database at all\n";
     },
     [](SetOne& set) { std::filesystem::remove(set.file); }, "not a database"},
    {"ClientViewNamedLikeAServerTable", testdb::Kind::Sqlite,
     [](SetOne& set) { Run(set, "CREATE VIEW Warehouse AS SELECT 1 AS WareCode"); },
     [](SetOne& set) { Run(set, "DROP VIEW Warehouse"); }, "Warehouse"},
    {"TriggerRefusingTheBackupRows", testdb::Kind::Sqlite,
     WithTables("CREATE TRIGGER refuse_auto BEFORE INSERT ON GlobalConfig WHEN NEW.mainid LIKE 'auto%' "
                "BEGIN SELECT RAISE(ABORT, 'planted refusal'); END"),
     nullptr, "planted refusal"},
    {"CheckRefusingTheBackupRows", testdb::Kind::Postgres,
     WithTables("ALTER TABLE globalconfig ADD CONSTRAINT planted_refusal CHECK (mainid NOT LIKE 'auto%')"), nullptr,
     "planted_refusal"},
};

class BrokenSetOneAtStart : public ::testing::TestWithParam<BrokenStart> {};

// Set 2 logs in and saves while set 1 is unavailable (its refusal logged first), set 1's
// login is answered "N" and logged with the reason; once mended, set 1 opens on its own
// and serves. Refused backup rows leave set 1 served from the start. Nothing ends the
// server, which stops cleanly.
TEST_P(BrokenSetOneAtStart, TheOtherSetServesAndSetOneOnceItCan) {
  const BrokenStart& c = GetParam();
  ServerProcess server;
  SetOne one;
  std::string config = ServerProcess::Config(2);
  if (c.kind == testdb::Kind::Postgres) {
    std::string why;
    one.place = testdb::Place::Make(testdb::Kind::Postgres, testdb::EveryTable(), &why);
    if (!one.place) GTEST_SKIP() << why;
    config = ServerProcess::Config(2, "N", one.place->dsn(), one.place->uid(), one.place->pwd());
  } else {
    one.file = server.dir() + "/Data/data1.mdb";
    std::filesystem::create_directories(server.dir() + "/Data");
  }
  c.plant(one);
  ASSERT_TRUE(server.Start(config)) << server.Output();
  if (c.repair) {
    ASSERT_TRUE(server.WaitForOutput(kRefusing)) << server.Output();
  }
  auto second = testsupport::LoggedIn(server.port(), AdminLogin(2));
  ASSERT_TRUE(second) << server.Output();
  EXPECT_EQ(Ask(*second, DistrictSave("S1", "nS1")).dest, "Y");
  if (c.repair) {
    {
      SessionClient first;
      ASSERT_TRUE(first.Connect(server.port()));
      EXPECT_EQ(first.Login(AdminLogin(1)), "N");
    }
    EXPECT_TRUE(server.WaitForOutput(kLoginRefused)) << server.Output();
    c.repair(one);
    ASSERT_TRUE(server.WaitForOutput(kAvailable)) << server.Output();
  } else {
    EXPECT_TRUE(server.WaitForOutput(kNoBackup)) << server.Output();
  }
  auto first = testsupport::LoggedIn(server.port(), AdminLogin(1));
  ASSERT_TRUE(first) << server.Output();
  EXPECT_EQ(Ask(*first, DistrictSave("P1", "nP1")).dest, "Y");
  EXPECT_EQ(Ask(*second, DistrictRead("S1")).dest, "Y");
  const std::string log = server.Output();
  EXPECT_NE(log.find(c.reason), std::string::npos) << log;
  if (c.repair) {
    EXPECT_EQ(log.find(kRefusing), log.rfind(kRefusing)) << log;  // logged once, however often tried
    EXPECT_NE(log.find(kLoginRefused), std::string::npos) << log;
  } else {
    EXPECT_EQ(log.find("unavailable"), std::string::npos) << log;
  }
  EXPECT_EQ(server.Stop(), 0) << server.Output();
}

INSTANTIATE_TEST_SUITE_P(Faults, BrokenSetOneAtStart, ::testing::ValuesIn(kBrokenStarts),
                         [](const ::testing::TestParamInfo<BrokenStart>& info) { return info.param.name; });

// Two PostgreSQL account sets, each in a place of its own: their first opens (connects, tables, the
// administrators, the readers' connections) run side by side on the sets' own threads, and
// both serve. Under ThreadSanitizer the driver's connects report no race.
TEST(SideBySideStart, TwoPostgresSetsOpenAtOnceAndBothServe) {
  std::string why;
  auto first = testdb::Place::Make(testdb::Kind::Postgres, &why);
  if (!first) GTEST_SKIP() << why;
  auto second = testdb::Place::Make(testdb::Kind::Postgres, &why);
  ASSERT_TRUE(second) << why;
  ServerProcess server;
  ASSERT_TRUE(server.Start(testsupport::OdbcSetsConfig({first.get(), second.get()}))) << server.Output();
  for (int set : {1, 2}) {
    auto admin = testsupport::LoggedIn(server.port(), AdminLogin(set));
    ASSERT_TRUE(admin) << server.Output();
    EXPECT_EQ(Ask(*admin, DistrictSave("T" + std::to_string(set), "n")).dest, "Y");
  }
  EXPECT_EQ(server.Output().find("unavailable"), std::string::npos) << server.Output();
  EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
