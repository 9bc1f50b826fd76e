// Each account set is served on a thread of its own, on the real server binary with two
// account sets: set 1 on the engine of the case (an SQLite file, or PostgreSQL through
// ODBC), set 2 on an SQLite file. Whatever holds set 1 (its commit held, code a client
// planted in it that runs for as long as the request's limit lets it, its PostgreSQL
// server's processes stopped) holds no login, save or read of set 2: set 2's answers come
// while set 1's requests are still unanswered, and set 1's come once what held them ends.
// SIGTERM ends the server while set 1's database server stands still.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/db/db.h"
#include "tables/system/GenericConfig.h"
#include "tables/system/Report2.h"
#include "tests/support/db_fixture.h"
#include "tests/support/e2e_helpers.h"
#include "tests/support/hold_point.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/record_message.h"
#include "tests/support/table_template.h"

namespace {

using testdb::Kind;
using testsupport::AdminLogin;
using testsupport::Ask;
using testsupport::DistrictRead;
using testsupport::DistrictSave;
using testsupport::HoldPoint;
using testsupport::NextAnswer;
using testsupport::ParameterRequest;
using testsupport::ServerProcess;
using testsupport::SendQueued;
using testsupport::SessionClient;

// The district whose save the planted code holds.
constexpr const char* kPlanted = "PSTH";

// A client of set 2 logs in, saves and reads back what it saved; every answer comes.
void SecondSetServed(int port, const std::string& code) {
  auto second = testsupport::LoggedIn(port, AdminLogin(2));
  ASSERT_TRUE(second);
  for (const std::string& name : {std::string("first"), std::string("second")}) {
    const CMessageRecord saved = Ask(*second, DistrictSave(code, name));
    EXPECT_EQ(saved.dest, "Y") << saved.reject;
  }
  const CMessageRecord read = Ask(*second, DistrictRead(code));
  EXPECT_EQ(read.dest, "Y") << read.reject;
}

// Whether `client` has received an answer by now; the change notifications that came are
// taken.
bool Answered(SessionClient& client) {
  CMessageRecord m;
  while (client.HasPendingBytes()) {
    if (!client.Next(m) || m.msgcode != "TS") return true;
  }
  return false;
}

class SetThreadsTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    std::string why;
    if (GetParam() == Kind::Postgres) {
      place_ = testdb::Place::Make(Kind::Postgres, testdb::EveryTable(), &why);
      if (!place_) GTEST_SKIP() << why;
    }
    holds_ = server_.UseHoldDir();
    const std::string config =
        place_ ? ServerProcess::Config(2, "N", place_->dsn(), place_->uid(), place_->pwd(), 1) : ServerProcess::Config(2);
    ASSERT_TRUE(server_.Start(config)) << server_.Output();
    first_ = testsupport::LoggedIn(server_.port(), AdminLogin(1));
    ASSERT_TRUE(first_);
  }

  void SecondSetIsServed(const std::string& code) {
    ASSERT_NO_FATAL_FAILURE(SecondSetServed(server_.port(), code)) << server_.Output();
  }
  CMessageRecord FirstAnswer() { return NextAnswer(*first_); }

  std::unique_ptr<testdb::Place> place_;
  ServerProcess server_;
  std::string holds_;
  std::unique_ptr<SessionClient> first_;
};

// Set 1's thread is held at the commit of a save: set 2 logs in, saves and reads all the
// same, and set 1's save is answered, stored, once its commit goes on.
TEST_P(SetThreadsTest, ASetHeldAtItsCommitHoldsNoOtherSet) {
  HoldPoint commit(holds_, "commit");
  commit.Arm();
  ASSERT_TRUE(first_->SendMessage(DistrictSave("HELD", "held"), 'X'));
  ASSERT_TRUE(commit.WaitHeld()) << server_.Output();
  commit.Disarm();

  ASSERT_NO_FATAL_FAILURE(SecondSetIsServed("FREE"));
  EXPECT_FALSE(Answered(*first_)) << "set 1's save was answered before its commit";

  commit.Release();
  const CMessageRecord held = FirstAnswer();
  EXPECT_EQ(held.dest, "Y") << held.reject;
  EXPECT_EQ(Ask(*first_, DistrictRead("HELD")).dest, "Y");
}

// Code that a client planted in set 1 (a trigger on SQLite, a CHECK that sleeps on
// PostgreSQL) holds several saves of set 1 for as long as their limit lets it: set 2's
// login, saves and read are answered while those saves are all unanswered.
TEST_P(SetThreadsTest, CodePlantedInOneSetHoldsNoOtherSet) {
  const std::string sql =
      place_ ? std::string("ALTER TABLE DistrictCode ADD CONSTRAINT slow CHECK (DistCode <> '") + kPlanted +
                   "' OR pg_sleep(100000)::text = '')"
             : std::string("CREATE TRIGGER slow BEFORE INSERT ON DistrictCode WHEN NEW.DistCode = '") + kPlanted +
                   "' BEGIN SELECT count(*) FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) "
                   "SELECT x FROM c); END";
  const CMessageRecord planted = Ask(*first_, ParameterRequest("E1", "ExecuteSQL", sql));
  ASSERT_EQ(planted.dest, "Y") << planted.reject;

  // Each of them runs until the default limit (300 s), or the server's stop at the end.
  constexpr int kPlantedSaves = 3;
  for (int i = 0; i < kPlantedSaves; ++i) {
    ASSERT_NO_FATAL_FAILURE(SendQueued(*first_, DistrictSave(kPlanted, "planted " + std::to_string(i))));
  }

  ASSERT_NO_FATAL_FAILURE(SecondSetIsServed("FREE"));
  EXPECT_FALSE(Answered(*first_)) << "a planted save of set 1 was answered";
}

// The month-end stock command of a set 1 client that names set 2 takes its snapshot on set
// 2's thread, between that thread's passes: while set 2's thread is held at a commit the
// command waits, set 1's other clients are served meanwhile, and the command takes its
// snapshot in set 2 once that commit has gone on.
TEST_P(SetThreadsTest, AMonthEndCommandNamingAnotherSetWaitsForThatSetOnly) {
  testsupport::SaveUser(*first_, "other");
  auto second = testsupport::LoggedIn(server_.port(), AdminLogin(2));
  ASSERT_TRUE(second);
  HoldPoint commit(holds_, "commit");
  commit.Arm();
  ASSERT_TRUE(second->SendMessage(DistrictSave("HELD", "held"), 'X'));
  ASSERT_TRUE(commit.WaitHeld()) << server_.Output();
  commit.Disarm();

  CReport2Record command;
  command.idkey = "month";
  command.text1 = "DoCurrentStockMonth";
  command.text2 = "2";
  command.text3 = "2026-02";
  command.text4 = "2026-03";
  ASSERT_NO_FATAL_FAILURE(SendQueued(*first_, testsupport::RecordMessage(command, "RB", "W1")));
  auto other = testsupport::LoggedIn(server_.port(), testsupport::UserLogin("other"));
  ASSERT_TRUE(other);
  // A next number: served by set 1's thread, and no change that would reach the waiting client.
  CGenericConfigRecord counter;
  counter.mainid = "XS54";
  counter.subid = "id";
  CMessageRecord number = testsupport::RecordMessage(counter, "GC", "R1", "ReadS");
  number.rexmit = " ";
  const CMessageRecord drawn = Ask(*other, number);
  EXPECT_EQ(drawn.msgcode, "R2");
  EXPECT_EQ(drawn.dest, "Y") << drawn.reject;
  EXPECT_FALSE(Answered(*first_)) << "the command ran while set 2's thread was held";

  commit.Release();
  EXPECT_EQ(NextAnswer(*second).dest, "Y");
  const CMessageRecord done = FirstAnswer();
  EXPECT_EQ(done.dest, "Y") << done.reject;
  auto rs = plat::db::OpenSqlite(server_.dir() + "/Data/data2.mdb", false)
                ->Query("select content from GlobalConfig where mainid = 'CurrentStock' and subid = 'MonthDone'",
                        plat::db::RecordsetType::ForwardOnly);
  ASSERT_FALSE(rs->IsEOF());
  EXPECT_EQ(rs->GetValue(0).AsText(), "2026-03");
}

// Set 1 on a PostgreSQL cluster of the test's own, whose processes the test stops
// (SIGSTOP) as a paused machine stands still: set 2 is served meanwhile, set 1's save sent
// meanwhile is answered once the processes go on and is stored when it was answered "Y",
// and SIGTERM during such a stop ends the server by itself (at the latest by the stop's
// last resort, status 1), not by the test's kill.
TEST(FrozenDatabase, AStoppedDatabaseServerHoldsOnlyItsOwnSet) {
  std::string why;
  auto cluster = testdb::PgCluster::Start(&why);
  if (!cluster) GTEST_SKIP() << why;
  ServerProcess server;
  ASSERT_TRUE(server.Start(ServerProcess::Config(2, "N", cluster->dsn(), cluster->uid(), cluster->pwd(), 1)))
      << server.Output();
  auto first = testsupport::LoggedIn(server.port(), AdminLogin(1));
  ASSERT_TRUE(first) << server.Output();
  // However the test ends, the cluster's processes go on before the server and the
  // cluster are stopped.
  struct ThawAtEnd {
    testdb::PgCluster& cluster;
    ~ThawAtEnd() { cluster.Thaw(); }
  } thaw{*cluster};

  ASSERT_TRUE(cluster->Freeze());
  ASSERT_NO_FATAL_FAILURE(SendQueued(*first, DistrictSave("FRZ1", "sent while stopped")));
  ASSERT_NO_FATAL_FAILURE(SecondSetServed(server.port(), "FREE1")) << server.Output();
  EXPECT_FALSE(Answered(*first)) << "set 1 answered while its database server stood still";
  ASSERT_TRUE(cluster->Thaw());
  const CMessageRecord answer = NextAnswer(*first);
  EXPECT_EQ(answer.msgcode, "W2");
  if (answer.dest == "Y") EXPECT_EQ(Ask(*first, DistrictRead("FRZ1")).dest, "Y");

  ASSERT_TRUE(cluster->Freeze());
  ASSERT_NO_FATAL_FAILURE(SendQueued(*first, DistrictSave("FRZ2", "sent before the stop")));
  ASSERT_NO_FATAL_FAILURE(SecondSetServed(server.port(), "FREE2")) << server.Output();
  const int status = server.Stop();
  EXPECT_TRUE(status == 0 || status == 1) << status << "\n" << server.Output();
  ASSERT_TRUE(cluster->Thaw());
}

// The month-end command of a set 2 client that names set 1, whose PostgreSQL server's
// processes the test stops: its snapshot waits for that database on set 1's thread while
// set 2's other clients log in, save and read; once the processes go on the command is
// answered and its snapshot is in set 1.
TEST(FrozenDatabase, AMonthEndCommandNamingAStoppedSetHoldsNoOtherClientOfItsOwn) {
  std::string why;
  auto cluster = testdb::PgCluster::Start(&why);
  if (!cluster) GTEST_SKIP() << why;
  ServerProcess server;
  ASSERT_TRUE(server.Start(ServerProcess::Config(2, "N", cluster->dsn(), cluster->uid(), cluster->pwd(), 1)))
      << server.Output();
  auto second = testsupport::LoggedIn(server.port(), AdminLogin(2));
  ASSERT_TRUE(second) << server.Output();
  testsupport::SaveUser(*second, "other");
  struct ThawAtEnd {
    testdb::PgCluster& cluster;
    ~ThawAtEnd() { cluster.Thaw(); }
  } thaw{*cluster};

  ASSERT_TRUE(cluster->Freeze());
  CReport2Record command;
  command.idkey = "month";
  command.text1 = "DoCurrentStockMonth";
  command.text2 = "1";
  command.text3 = "2026-02";
  command.text4 = "2026-03";
  ASSERT_NO_FATAL_FAILURE(SendQueued(*second, testsupport::RecordMessage(command, "RB", "W1")));
  auto other = testsupport::LoggedIn(server.port(), testsupport::UserLogin("other", "001", "0", 2));
  ASSERT_TRUE(other) << server.Output();
  for (const std::string& name : {std::string("first"), std::string("second")}) {
    const CMessageRecord saved = Ask(*other, DistrictSave("FREE", name));
    EXPECT_EQ(saved.dest, "Y") << saved.reject;
  }
  EXPECT_EQ(Ask(*other, DistrictRead("FREE")).dest, "Y");
  EXPECT_FALSE(Answered(*second)) << "the command was answered while set 1's database server stood still";
  ASSERT_TRUE(cluster->Thaw());
  const CMessageRecord done = NextAnswer(*second);
  EXPECT_EQ(done.dest, "Y") << done.reject;
  auto rs = cluster->Connect()->Query(
      "select content from GlobalConfig where mainid = 'CurrentStock' and subid = 'MonthDone'",
      plat::db::RecordsetType::ForwardOnly);
  ASSERT_FALSE(rs->IsEOF());
  EXPECT_EQ(rs->GetValue(0).AsText(), "2026-03");
}

INSTANTIATE_TEST_SUITE_P(Engines, SetThreadsTest, ::testing::Values(Kind::Sqlite, Kind::Postgres),
                         [](const auto& info) { return std::string(testdb::KindName(info.param)); });

}  // namespace
