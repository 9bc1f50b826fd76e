// The real server on a PostgreSQL account set whose database server restarts or goes away:
// the cluster is the test's own (PgCluster), so the suite's shared one never restarts.
// A request that meets the loss, and every request while the database is away, is
// answered "N" with the reason; once the database is back every request is served again,
// and no answer says otherwise than what is stored. A database that cannot be reached when
// the server starts leaves its account set unavailable, the others serving, until it can.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "tables/partners/DistrictCode.h"
#include "tables/system/Admin.h"
#include "tables/schema.h"
#include "tables/system/UserInfo.h"
#include "platform/text.h"
#include "tests/support/db_fixture.h"
#include "tests/support/hold_point.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/e2e_helpers.h"
#include "tests/support/table_template.h"

namespace {

using plat::db::Value;
using testsupport::AdminLogin;
using testsupport::Ask;
using testsupport::DistrictRead;
using testsupport::DistrictSave;
using testsupport::HoldPoint;
using testsupport::LoginOnceServed;
using testsupport::NextAnswer;
using testsupport::RecordMessage;
using testsupport::ServerProcess;
using testsupport::SessionClient;

// The log lines of account set 1's connection, as the server's output shows them.
const std::string kLostLine = "账套1: the connection to the database is lost";
const std::string kBackLine = "账套1: the connection to the database is open again";

const std::string kUnavailableLine = "账套1: unavailable, its database cannot be reached";
const std::string kAvailableLine = "账套1: available, its database is open";
const std::string kRefusedLine = "login of admin on account set 1 refused: the account set is unavailable";

// Every occurrence of `what` in `text`.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class ReconnectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    cluster_ = testdb::PgCluster::Start(&why);
    if (!cluster_) GTEST_SKIP() << why;
    const std::string holds = server_.UseHoldDir();
    commit_ = std::make_unique<HoldPoint>(holds, "commit");
    ASSERT_TRUE(server_.Start(ServerProcess::Config(1, "N", cluster_->dsn(), cluster_->uid(), cluster_->pwd())))
        << server_.Output();
    admin_ = testsupport::LoggedIn(server_, AdminLogin());
    ASSERT_TRUE(admin_);
  }

  std::unique_ptr<SessionClient> Connect(const std::string& login) {
    return testsupport::LoggedIn(server_.port(), login);
  }

  // A user of company 001 with the password "pw-<id>", saved through the administrator.
  std::unique_ptr<SessionClient> ConnectNewUser(const std::string& id) {
    testsupport::SaveUser(*admin_, id);
    admin_->changes.clear();
    return Connect(testsupport::UserLogin(id));
  }

  // The DistName stored for `code`, or "<none>".
  std::string Stored(const std::string& code) {
    auto db = cluster_->Connect();
    auto rs = db->QueryBound("SELECT distname FROM districtcode WHERE distcode = ?", {Value::Text(code)},
                             plat::db::RecordsetType::ForwardOnly);
    return rs->IsEOF() ? "<none>" : rs->GetValue(0).AsText();
  }

  // Saves `code` (named after it) until a save is served, within the safety limit; every
  // answer is kept in `answers`. A refused save is answered at once, with the reason.
  bool SaveUntilServed(SessionClient& c, const std::string& prefix, std::map<std::string, std::string>& answers) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    for (int i = 0; std::chrono::steady_clock::now() < limit; ++i) {
      const std::string code = prefix + std::to_string(i);
      CMessageRecord reply = Ask(c, DistrictSave(code, "n" + code));
      EXPECT_EQ(reply.msgcode, "W2");
      answers[code] = reply.dest;
      if (reply.dest == "Y") return true;
      EXPECT_GT(reply.reject.size(), 1u) << "a refusal gives its reason";
      EXPECT_EQ(reply.reject.find('\n'), std::string::npos);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Every answer says what is stored: a save answered "Y" is there, one answered "N" is not.
  void ExpectAnsweredAsStored(const std::map<std::string, std::string>& answers) {
    for (const auto& [code, dest] : answers) {
      EXPECT_EQ(Stored(code), dest == "Y" ? "n" + code : "<none>") << code << " answered " << dest;
    }
  }

  std::unique_ptr<testdb::PgCluster> cluster_;
  ServerProcess server_;
  std::unique_ptr<HoldPoint> commit_;
  std::unique_ptr<SessionClient> admin_;
};

TEST_F(ReconnectTest, ARestartBetweenTwoRequestsIsSurvived) {
  std::map<std::string, std::string> answers;
  for (const char* code : {"K1", "K2", "K3"}) {
    ASSERT_EQ(Ask(*admin_, DistrictSave(code, std::string("n") + code)).dest, "Y");
    answers[code] = "Y";
  }
  ASSERT_TRUE(cluster_->Restart());
  // The first request after the restart meets the ended session; the next ones are served
  // again once the connection is open again.
  ASSERT_TRUE(SaveUntilServed(*admin_, "A", answers)) << server_.Output();
  for (const char* code : {"B1", "B2"}) {
    CMessageRecord reply = Ask(*admin_, DistrictSave(code, std::string("n") + code));
    EXPECT_EQ(reply.dest, "Y") << reply.reject;
    answers[code] = reply.dest;
  }
  CMessageRecord read = Ask(*admin_, DistrictRead("K1"));
  EXPECT_EQ(read.msgcode, "R2");
  EXPECT_EQ(read.dest, "Y");
  auto later = ConnectNewUser("u1");  // a save of a user and a login too
  ExpectAnsweredAsStored(answers);
  const std::string log = server_.Output();
  EXPECT_EQ(Count(log, kLostLine), 1u) << log;
  EXPECT_EQ(Count(log, kBackLine), 1u) << log;
}

// The restart comes while a batch of three requests of two clients waits for its commit:
// its work is gone with the session, and each of its requests is answered as what is
// stored (refused, or run again once the connection is open again); then all is served.
TEST_F(ReconnectTest, ABatchThatMeetsTheRestartIsAnsweredAsStored) {
  auto other = ConnectNewUser("u1");
  // The blocker saves on a connection of its own: a save alone may be held inside its
  // pass, which then takes what its connection sends meanwhile.
  auto blocker = ConnectNewUser("u2");
  commit_->Arm();
  ASSERT_TRUE(blocker->SendMessage(DistrictSave("B0", "nB0"), 'X'));
  ASSERT_TRUE(commit_->WaitHeld());  // the batch before, so that the next one gathers three
  SendQueued(*admin_, DistrictSave("H1", "nH1"));
  SendQueued(*other, DistrictSave("Q1", "nQ1"));
  SendQueued(*other, DistrictRead("Q1"));  // sees the save inside the batch
  commit_->Release();
  ASSERT_TRUE(commit_->WaitHeld());  // the batch of the three, its work done
  ASSERT_TRUE(cluster_->Restart());
  commit_->Disarm();
  commit_->Release();

  std::map<std::string, std::string> answers;
  EXPECT_EQ(NextAnswer(*blocker).dest, "Y");
  answers["B0"] = "Y";
  const CMessageRecord h1 = NextAnswer(*admin_);
  const CMessageRecord q1 = NextAnswer(*other);
  const CMessageRecord read = NextAnswer(*other);
  admin_->changes.clear();
  other->changes.clear();
  EXPECT_EQ(h1.msgcode, "W2");
  EXPECT_EQ(q1.msgcode, "W2");
  answers["H1"] = h1.dest;
  answers["Q1"] = q1.dest;
  EXPECT_EQ(read.msgcode, "R2");
  EXPECT_EQ(read.dest, q1.dest) << "the read finds the save before it exactly when that was stored";

  ASSERT_TRUE(SaveUntilServed(*other, "A", answers)) << server_.Output();
  EXPECT_EQ(Ask(*admin_, DistrictSave("B1", "nB1")).dest, "Y");
  answers["B1"] = "Y";
  ExpectAnsweredAsStored(answers);
  const std::string log = server_.Output();
  EXPECT_EQ(Count(log, kLostLine), 1u) << log;
  EXPECT_EQ(Count(log, kBackLine), 1u) << log;
}

// A request that finds its set's database out of reach waits for the connection to be
// opened again within its own limit, counted from its arrival, and is then answered "N"
// naming the limit: never refused for the loss alone while the connection is being opened
// again, and every one answered.
TEST_F(ReconnectTest, AServerThatCannotReachItsDatabaseAnswersNAtEachRequestsLimit) {
  const int seconds = 2 * testsupport::TimeScale();
  admin_.reset();
  ASSERT_EQ(server_.Stop(), 0);
  ASSERT_TRUE(server_.Start(ServerProcess::Config(1, "N", cluster_->dsn(), cluster_->uid(), cluster_->pwd()) +
                            "RequestTimeLimit " + std::to_string(seconds) + "\n"))
      << server_.Output();
  admin_ = testsupport::LoggedIn(server_, AdminLogin());
  ASSERT_TRUE(admin_);
  ASSERT_EQ(Ask(*admin_, DistrictSave("K1", "nK1")).dest, "Y");
  ASSERT_TRUE(cluster_->Halt());
  // Until the loss is logged (the request that meets it first may fail with it), then two
  // rounds while the tries to connect fail.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60 * testsupport::TimeScale());
  int after = 0;
  while (after < 2 && std::chrono::steady_clock::now() < limit) {
    const bool lost = Count(server_.Output(), kLostLine) > 0;
    const CMessageRecord save = Ask(*admin_, DistrictSave("X", "nX"));
    EXPECT_EQ(save.dest, "N");
    const CMessageRecord read = Ask(*admin_, DistrictRead("K1"));
    EXPECT_EQ(read.dest, "N");
    if (!lost) continue;
    ++after;
    EXPECT_NE(save.reject.find(plat::db::kServingTimeLimit), std::string::npos) << save.reject;
    EXPECT_NE(read.reject.find(plat::db::kServingTimeLimit), std::string::npos) << read.reject;
  }
  EXPECT_EQ(after, 2) << server_.Output();
  SessionClient login;
  ASSERT_TRUE(login.Connect(server_.port()));
  EXPECT_EQ(login.Login(AdminLogin()), "N");
  const std::string log = server_.Output();
  EXPECT_EQ(Count(log, kLostLine), 1u) << log;
  EXPECT_EQ(Count(log, kBackLine), 0u) << log;
  EXPECT_EQ(server_.Stop(), 0);
}

bool HasDistrictTable(plat::db::Database& db) {
  for (const plat::db::TableDefInfo& t : db.TableDefs()) {
    if (t.name == "districtcode") return true;
  }
  return false;
}

// Account set 1 on a cluster that is down when the server starts, account set 2 on SQLite.
TEST(UnreachableAtStart, TheOtherSetsServeAndTheSetOpensWithItsTablesOnceItsDatabaseIsUp) {
  std::string why;
  auto cluster = testdb::PgCluster::Start(&why);
  if (!cluster) GTEST_SKIP() << why;
  ASSERT_FALSE(HasDistrictTable(*cluster->Connect()));
  ASSERT_TRUE(cluster->Halt());
  ServerProcess server;
  ASSERT_TRUE(server.Start(ServerProcess::Config(2, "N", cluster->dsn(), cluster->uid(), cluster->pwd())))
      << server.Output();
  ASSERT_TRUE(server.WaitForOutput(kUnavailableLine)) << server.Output();

  SessionClient second;
  ASSERT_TRUE(second.Connect(server.port()));
  ASSERT_EQ(second.Login(AdminLogin(2)).substr(0, 2), "Y:");
  EXPECT_EQ(Ask(second, DistrictSave("S1", "nS1")).dest, "Y");
  SessionClient refused;
  ASSERT_TRUE(refused.Connect(server.port()));
  EXPECT_EQ(refused.Login(AdminLogin()), "N");
  EXPECT_TRUE(server.WaitForOutput(kRefusedLine)) << server.Output();

  ASSERT_TRUE(cluster->Resume());
  std::unique_ptr<SessionClient> first = LoginOnceServed(server, AdminLogin());
  ASSERT_NE(first, nullptr) << server.Output();
  EXPECT_EQ(Ask(*first, DistrictSave("P1", "nP1")).dest, "Y");
  EXPECT_EQ(Ask(*first, DistrictRead("P1")).dest, "Y");
  EXPECT_TRUE(HasDistrictTable(*cluster->Connect()));
  EXPECT_EQ(Ask(second, DistrictRead("S1")).dest, "Y");
  const std::string log = server.Output();
  EXPECT_EQ(Count(log, kUnavailableLine), 1u) << log;
  EXPECT_EQ(Count(log, kAvailableLine), 1u) << log;
  EXPECT_EQ(server.Stop(), 0);
}

// The only account set with reader threads cannot be reached at start-up: once it opens,
// its reads run beside the main thread, as they would have from the start (a read is
// answered while a save's commit holds the main thread).
TEST(UnreachableAtStart, ItsReadsRunBesideTheMainThreadOnceItOpens) {
  std::string why;
  auto cluster = testdb::PgCluster::Start(&why);
  if (!cluster) GTEST_SKIP() << why;
  ASSERT_TRUE(cluster->Halt());
  ServerProcess server;
  const std::string holds = server.UseHoldDir();
  HoldPoint commit(holds, "commit");
  ASSERT_TRUE(server.Start(ServerProcess::Config(1, "N", cluster->dsn(), cluster->uid(), cluster->pwd()) +
                           "ReadThreads 2\n"))
      << server.Output();
  ASSERT_TRUE(server.WaitForOutput(kUnavailableLine)) << server.Output();
  ASSERT_TRUE(cluster->Resume());
  std::unique_ptr<SessionClient> admin = LoginOnceServed(server, AdminLogin());
  ASSERT_NE(admin, nullptr) << server.Output();
  testsupport::SaveUser(*admin, "u1");
  std::unique_ptr<SessionClient> reader = testsupport::LoggedIn(server.port(), testsupport::UserLogin("u1"));
  EXPECT_EQ(Ask(*admin, DistrictSave("P1", "before")).dest, "Y");

  commit.Arm();
  ASSERT_TRUE(admin->SendMessage(DistrictSave("P1", "held"), 'X'));
  ASSERT_TRUE(commit.WaitHeld()) << server.Output();
  commit.Disarm();
  CMessageRecord read = Ask(*reader, DistrictRead("P1"));
  EXPECT_EQ(read.dest, "Y");
  CDistrictCodeRecord row;
  row.FromText(read);
  EXPECT_EQ(row.DistName, "before");
  commit.Release();
  EXPECT_EQ(NextAnswer(*admin).dest, "Y");
  EXPECT_EQ(server.Stop(), 0);
}

// A password that the database refuses is reported once; the tries go on at the pace of
// the back-off, not with each login.
TEST(UnreachableAtStart, AWrongPasswordIsReportedOnceAndNotTriedWithEachLogin) {
  std::string why;
  auto cluster = testdb::PgCluster::Start(&why);
  if (!cluster) GTEST_SKIP() << why;
  const std::string refusal = "password authentication failed";
  ServerProcess server;
  ASSERT_TRUE(server.Start(ServerProcess::Config(2, "N", cluster->dsn(), cluster->uid(), "wrong" + cluster->pwd())))
      << server.Output();
  ASSERT_TRUE(server.WaitForOutput(kUnavailableLine)) << server.Output();
  EXPECT_NE(server.Output().find(refusal), std::string::npos) << server.Output();
  constexpr int kLogins = 20;
  const size_t before = Count(cluster->ServerLog(), refusal);
  for (int i = 0; i < kLogins; ++i) {
    SessionClient c;
    ASSERT_TRUE(c.Connect(server.port()));
    EXPECT_EQ(c.Login(AdminLogin()), "N");
  }
  // A try after the report, which is not reported again.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (Count(cluster->ServerLog(), refusal) < before + 1 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const size_t tries = Count(cluster->ServerLog(), refusal) - before;
  EXPECT_GE(tries, 1u);
  EXPECT_LT(tries, static_cast<size_t>(kLogins)) << "no try for each login";
  SessionClient second;
  ASSERT_TRUE(second.Connect(server.port()));
  EXPECT_EQ(second.Login(AdminLogin(2)).substr(0, 2), "Y:");
  const std::string log = server.Output();
  EXPECT_EQ(Count(log, kUnavailableLine), 1u) << log;
  EXPECT_EQ(Count(log, kRefusedLine), static_cast<size_t>(kLogins)) << log;
  EXPECT_EQ(server.Stop(), 0);
}

// Account set 1's database server stands still (its processes stopped) when the server
// starts: set 2 logs in and saves while set 1 cannot be open, set 1's login is refused "N"
// and logged with the reason, and set 1 serves once its database goes on.
TEST(StandingStillAtStart, AStoppedDatabaseServerHoldsOnlyItsOwnSet) {
  std::string why;
  auto cluster = testdb::PgCluster::Start(&why);
  if (!cluster) GTEST_SKIP() << why;
  struct ThawAtEnd {
    testdb::PgCluster& cluster;
    ~ThawAtEnd() { cluster.Thaw(); }
  } thaw{*cluster};
  ASSERT_TRUE(cluster->Freeze());
  ServerProcess server;
  ASSERT_TRUE(server.Start(ServerProcess::Config(2, "N", cluster->dsn(), cluster->uid(), cluster->pwd())))
      << server.Output();
  auto second = testsupport::LoggedIn(server.port(), AdminLogin(2));
  ASSERT_TRUE(second) << server.Output();
  EXPECT_EQ(Ask(*second, DistrictSave("S1", "nS1")).dest, "Y");
  {
    SessionClient refused;
    ASSERT_TRUE(refused.Connect(server.port()));
    EXPECT_EQ(refused.Login(AdminLogin()), "N");
  }
  EXPECT_TRUE(server.WaitForOutput(kRefusedLine + ": ")) << server.Output();
  ASSERT_TRUE(cluster->Thaw());
  std::unique_ptr<SessionClient> first = LoginOnceServed(server, AdminLogin());
  ASSERT_NE(first, nullptr) << server.Output();
  EXPECT_EQ(Ask(*first, DistrictSave("P1", "nP1")).dest, "Y");
  EXPECT_EQ(server.Stop(), 0);
}

// Account set 1's database takes the connection and then stands still on the set's first
// statements (the test's own transaction holds its user table): the start-up does not wait
// for it, set 2 logs in and saves while set 1 is still opening, and a login of set 1 sent
// meanwhile waits for its set (whose thread is in those statements) and is answered "Y"
// once the table is let go.
TEST(StandingStillAtStart, ADatabaseThatTakesTheConnectionAndStandsStillHoldsOnlyItsOwnSet) {
  std::string why;
  auto place = testdb::Place::Make(testdb::Kind::Postgres, testdb::EveryTable(), &why);
  if (!place) GTEST_SKIP() << why;
  auto direct = place->Connect();
  ServerProcess server;
  {
    plat::db::Transaction lock(*direct);
    direct->ExecuteBound("LOCK TABLE userinfo IN ACCESS EXCLUSIVE MODE", {});
    ASSERT_TRUE(server.Start(ServerProcess::Config(2, "N", place->dsn(), place->uid(), place->pwd())))
        << server.Output();
    SessionClient first;
    ASSERT_TRUE(first.Connect(server.port()));
    ASSERT_TRUE(first.SendMessage(testsupport::LoginMessage(AdminLogin(1)), 'X'));
    auto second = testsupport::LoggedIn(server.port(), AdminLogin(2));
    ASSERT_TRUE(second) << server.Output();
    EXPECT_EQ(Ask(*second, DistrictSave("S1", "nS1")).dest, "Y");
    EXPECT_FALSE(first.HasPendingBytes()) << "set 1 answered while its database stood still";
    lock.Commit();
    CMessageRecord answer;
    ASSERT_TRUE(first.Next(answer)) << server.Output();
    CAdminRecord text;
    text.FromText(answer);
    EXPECT_EQ(text.text.substr(0, 2), "Y:") << text.text << "\n" << server.Output();
  }
  EXPECT_EQ(server.Output().find("unavailable"), std::string::npos) << server.Output();
  EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
