// The real server on a PostgreSQL account set whose idle connections the database server
// ends (an administrator's pg_terminate_backend, as a restart or a cut network does): the
// set's own connection and its readers' sit idle when they end, so each kind of request
// that may write finds its connection lost before anything of it went, and each read (by
// key, a Select, a login's look-up, a synchronisation on a reader) meets the loss once it
// went; each waits for the connection to be opened again within its own limit and is
// served as if nothing had happened (so is a login whose row's update finds them ended
// while its password was checked); with the database down for good, each is answered "N"
// naming the limit. Account set 2, on an SQLite file, saves and reads meanwhile. Each
// answer comes within the limit and the grace, and a second more, from the request's
// arrival. The cluster is the test's own (PgCluster), as the down case stops it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/db.h"
#include "tables/partners/DistrictCode.h"
#include "tables/system/Admin.h"
#include "tables/system/GenericConfig.h"
#include "tests/support/e2e_helpers.h"
#include "tests/support/hold_point.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/time_scale.h"

namespace {

using plat::db::RecordsetType;
using plat::db::Value;
using testsupport::AdminLogin;
using testsupport::Ask;
using testsupport::DistrictRead;
using testsupport::DistrictSave;
using testsupport::NextAnswer;
using testsupport::ParameterRequest;
using testsupport::ServerProcess;
using testsupport::SessionClient;
using testsupport::UserLogin;
using Clock = std::chrono::steady_clock;

// "RequestTimeLimit", and the grace after it within which a statement's connection is
// ended (plat::db::pg::kHardEndGrace).
const int kLimit = 2 * testsupport::TimeScale();
constexpr int kGrace = 3;

// The counter that the next numbers draw.
constexpr const char* kCounter = "ended-n";

bool Names(const std::string& text, const char* what) { return text.find(what) != std::string::npos; }

// What a login's client is answered: the login's text ("N", or "Y:..." once its
// synchronisation has ended with "END"; "<no END>" when it does not).
std::string LoginAnswer(SessionClient& c) {
  CMessageRecord answer;
  if (!NextAnswer(c, answer)) return "<no answer>";
  CAdminRecord a;
  a.FromText(answer);
  if (a.text == "N") return a.text;
  for (CMessageRecord next; NextAnswer(c, next);) {
    CAdminRecord end;
    end.FromText(next);
    if (next.msgtype == "AD" && end.text == "END") return a.text;
  }
  return "<no END>";
}

// One kind of request, sent on a client of its own (logged in as `user`, but the login's,
// which logs in as it; on set 2 as its administrator), and its answer checked: served as
// stored, or (`down`, set 1's) refused at the limit.
struct Kind {
  const char* name;
  const char* user;
  std::function<void(SessionClient&)> send;
  std::function<void(SessionClient&, bool down)> check;
  int set = 1;
};

class EndedSessionsTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    std::string why;
    cluster_ = testdb::PgCluster::Start(&why);
    if (!cluster_) GTEST_SKIP() << why;
    check_ = std::make_unique<testsupport::HoldPoint>(server_.UseHoldDir(), "check");
    ASSERT_TRUE(server_.Start(ServerProcess::Config(2, "N", cluster_->dsn(), cluster_->uid(), cluster_->pwd()) +
                              "RequestTimeLimit " + std::to_string(kLimit) + "\nReadThreads " +
                              std::to_string(GetParam()) + "\n"))
        << server_.Output();
    ASSERT_TRUE(testsupport::WaitForNewSetsOpen(server_, {1, 2})) << server_.Output();
    admin_ = testsupport::LoggedIn(server_, AdminLogin());
    ASSERT_TRUE(admin_);
    for (const Kind& k : Kinds()) {
      if (k.set == 1) testsupport::SaveUser(*admin_, k.user);
    }
    // The rows that the kinds read, change and delete.
    for (const char* code : {"R", "E", "D"}) {
      ASSERT_EQ(Ask(*admin_, DistrictSave(code, std::string("name ") + code)).dest, "Y");
    }
  }

  void TearDown() override {
    if (HasFailure()) std::printf("the server said:\n%s\n", server_.Output().c_str());
  }

  // A district's name as the set's database holds it, and the counter.
  std::string Stored(const std::string& code) {
    auto rs = cluster_->Connect()->QueryBound("SELECT distname FROM districtcode WHERE distcode = ?",
                                              {Value::Text(code)}, RecordsetType::ForwardOnly);
    return rs->IsEOF() ? "<none>" : rs->GetValue(0).AsText();
  }
  int Counter() {
    auto rs = cluster_->Connect()->QueryBound("SELECT content FROM genericconfig WHERE mainid = ? AND subid = 'id'",
                                              {Value::Text(kCounter)}, RecordsetType::ForwardOnly);
    return rs->IsEOF() ? 0 : std::stoi(rs->GetValue(0).AsText());
  }

  // A client of each kind, logged in but the login's, its first read done (its connection's
  // own reader, where the set has readers, is open); a number drawn.
  void Prepare() {
    clients_.clear();
    for (const Kind& k : Kinds()) {
      if (std::string(k.user) == kLoginUser) {
        clients_.push_back(std::make_unique<SessionClient>());
        ASSERT_TRUE(clients_.back()->Connect(server_.port()));
        continue;
      }
      clients_.push_back(testsupport::LoggedIn(server_, k.set == 1 ? UserLogin(k.user) : AdminLogin(k.set)));
      ASSERT_TRUE(clients_.back());
      if (k.set == 1) {
        ASSERT_EQ(Ask(*clients_.back(), DistrictRead("R")).dest, "Y");
      }
    }
    const std::string drawn = testsupport::NextNumber(*admin_, kCounter);
    ASSERT_NE(drawn.substr(0, 1), "N") << drawn;
    drawn_ = std::stoi(drawn);
  }

  // The database server ends every connection that the server holds to the set's
  // database, each idle; returns once each has ended.
  void EndIdleSessions() {
    auto admin = cluster_->Connect();
    const std::string others = " FROM pg_stat_activity WHERE datname = current_database() AND pid <> pg_backend_pid() "
                               "AND backend_type = 'client backend'";
    EXPECT_EQ(admin->QueryBound("SELECT count(*)" + others + " AND state <> 'idle'", {}, RecordsetType::ForwardOnly)
                  ->GetValue(0)
                  .AsLong(),
              0);
    auto rs = admin->QueryBound("SELECT count(*), bool_and(pg_terminate_backend(pid, 10000))::int" + others, {},
                                RecordsetType::ForwardOnly);
    EXPECT_GE(rs->GetValue(0).AsLong(), 1);
    EXPECT_EQ(rs->GetValue(1).AsLong(), 1) << "a session did not end";
  }

  // Sends each kind's request on its client, each right after `before` (the sessions
  // ended), or with none all at once, and checks each answer and that it came within the
  // limit, the grace and a second from its arrival.
  void RunKinds(bool down, const std::function<void()>& before) {
    const std::vector<Kind> kinds = Kinds();
    std::vector<Clock::time_point> arrived(kinds.size());
    const auto check = [&](size_t i) {
      SCOPED_TRACE(kinds[i].name);
      kinds[i].check(*clients_[i], down);
      EXPECT_LE(Clock::now() - arrived[i], std::chrono::seconds(kLimit + kGrace + 1));
    };
    for (size_t i = 0; i < kinds.size(); ++i) {
      if (before) before();
      arrived[i] = Clock::now();
      kinds[i].send(*clients_[i]);
      if (before) check(i);
    }
    if (!before) {
      for (size_t i = 0; i < kinds.size(); ++i) check(i);
    }
  }

  // A "N" answer naming the limit.
  static void NamesTheLimit(const CMessageRecord& reply) {
    EXPECT_EQ(reply.dest, "N");
    EXPECT_TRUE(Names(reply.reject, plat::db::kServingTimeLimit)) << reply.reject;
  }

  std::vector<Kind> Kinds() {
    const std::string slot = "7001";
    return {
        {"a read of a stored row", "r1", [](SessionClient& c) { ASSERT_TRUE(c.SendMessage(DistrictRead("R"), 'X')); },
         [this](SessionClient& c, bool down) {
           const CMessageRecord reply = NextAnswer(c);
           EXPECT_EQ(reply.msgcode, "R2");
           if (down) return NamesTheLimit(reply);
           EXPECT_EQ(reply.dest, "Y") << reply.reject;
           CDistrictCodeRecord row;
           row.FromText(reply);
           EXPECT_EQ(row.DistName, Stored("R"));
         }},
        {"a Select", "s1",
         [slot](SessionClient& c) {
           const std::string sql = "select * from DistrictCode where DistCode = 'R'";
           ASSERT_TRUE(c.SendMessage(ParameterRequest("S1", "Select", "DistrictCode", sql, slot), 'X'));
           // Answered once the Select has run: the rows it put in its slot.
           ASSERT_TRUE(c.SendMessage(ParameterRequest("S1", "Count", "", "", slot), 'X'));
         },
         [this](SessionClient& c, bool down) {
           EXPECT_EQ(NextAnswer(c).dest, down ? "0" : "1");
           if (down) {
             EXPECT_TRUE(server_.WaitForOutput(std::string("Select of s1 failed: ") + plat::db::kServingTimeLimit))
                 << server_.Output();
           }
         }},
        {"a login", kLoginUser,
         [](SessionClient& c) { ASSERT_TRUE(c.SendMessage(testsupport::LoginMessage(UserLogin(kLoginUser)), 'X')); },
         [this](SessionClient& c, bool down) {
           const std::string answer = LoginAnswer(c);
           if (!down) {
             EXPECT_EQ(answer.substr(0, 2), "Y:") << answer;
             return;
           }
           EXPECT_EQ(answer, "N");
           EXPECT_TRUE(server_.WaitForOutput(std::string("login of ") + kLoginUser + " on account set 1 failed: " +
                                             plat::db::kServingTimeLimit))
               << server_.Output();
         }},
        {"a next number", "n1",
         [](SessionClient& c) {
           CGenericConfigRecord g;
           g.mainid = kCounter;
           g.subid = "id";
           CMessageRecord m = testsupport::RecordMessage(g, "GC", "R1", "ReadS");
           m.rexmit = " ";
           ASSERT_TRUE(c.SendMessage(m, 'X'));
         },
         [this](SessionClient& c, bool down) {
           const CMessageRecord reply = NextAnswer(c);
           if (down) return NamesTheLimit(reply);
           ASSERT_EQ(reply.dest, "Y") << reply.reject;
           CGenericConfigRecord back;
           back.FromText(reply);
           EXPECT_EQ(std::stoi(back.content), drawn_ + 1);
           EXPECT_EQ(Counter(), drawn_ + 1);
         }},
        {"an ExecuteSQL", "e1",
         [](SessionClient& c) {
           ASSERT_TRUE(c.SendMessage(
               testsupport::Statement("update DistrictCode set DistName = 'changed' where DistCode = 'E'"), 'X'));
         },
         [this](SessionClient& c, bool down) {
           const CMessageRecord reply = NextAnswer(c);
           EXPECT_EQ(reply.msgcode, "E2");
           if (down) return NamesTheLimit(reply);
           EXPECT_EQ(reply.dest, "Y") << reply.reject;
           EXPECT_EQ(Stored("E"), "changed");
         }},
        {"a Delete", "d1",
         [](SessionClient& c) {
           ASSERT_TRUE(
               c.SendMessage(ParameterRequest("D1", "Delete", "delete from DistrictCode where DistCode = 'D'"), 'X'));
         },
         [this](SessionClient& c, bool down) {
           const CMessageRecord reply = NextAnswer(c);
           EXPECT_EQ(reply.msgcode, "D2");
           if (down) return NamesTheLimit(reply);
           EXPECT_EQ(reply.dest, "Y") << reply.reject;
           EXPECT_EQ(Stored("D"), "<none>");
         }},
        {"a save and a read on set 2", "admin",
         [](SessionClient& c) {
           ASSERT_TRUE(c.SendMessage(DistrictSave("T", "on set 2"), 'X'));
           ASSERT_TRUE(c.SendMessage(DistrictRead("T"), 'X'));
         },
         [](SessionClient& c, bool) {
           EXPECT_EQ(NextAnswer(c).dest, "Y");
           const CMessageRecord reply = NextAnswer(c);
           ASSERT_EQ(reply.dest, "Y") << reply.reject;
           CDistrictCodeRecord row;
           row.FromText(reply);
           EXPECT_EQ(row.DistName, "on set 2");
         },
         2},
    };
  }

  static constexpr const char* kLoginUser = "l1";

  std::unique_ptr<testdb::PgCluster> cluster_;
  ServerProcess server_;
  std::unique_ptr<testsupport::HoldPoint> check_;  // holds a login's password check
  std::unique_ptr<SessionClient> admin_;
  std::vector<std::unique_ptr<SessionClient>> clients_;
  int drawn_ = 0;
};

// Before each request every idle connection of the set is ended: each request is served.
TEST_P(EndedSessionsTest, EachRequestAfterItsIdleConnectionsEndedIsServed) {
  ASSERT_NO_FATAL_FAILURE(Prepare());
  RunKinds(false, [this] { EndIdleSessions(); });
  EXPECT_EQ(server_.Output().find("failed"), std::string::npos) << server_.Output();
}

// Every idle connection of the set is ended while a login's password is checked, after its
// user's look-up: its row's update finds the connection lost before it went, and the login
// is served, its row updated, within its limit from its arrival (the hold's moment included).
TEST_P(EndedSessionsTest, ALoginWhoseConnectionsEndDuringItsPasswordCheckIsServed) {
  SessionClient c;
  ASSERT_TRUE(c.Connect(server_.port()));
  check_->Arm();
  const Clock::time_point arrived = Clock::now();
  ASSERT_TRUE(c.SendMessage(testsupport::LoginMessage(UserLogin(kLoginUser)), 'X'));
  ASSERT_TRUE(check_->WaitHeld());
  check_->Disarm();
  EndIdleSessions();
  check_->Release();
  const std::string answer = LoginAnswer(c);
  EXPECT_EQ(answer.substr(0, 2), "Y:") << answer;
  EXPECT_LE(Clock::now() - arrived, std::chrono::seconds(kLimit + kGrace + 1));
  auto rs = cluster_->Connect()->QueryBound("SELECT active FROM userinfo WHERE userid = ?", {Value::Text(kLoginUser)},
                                            RecordsetType::ForwardOnly);
  ASSERT_FALSE(rs->IsEOF());
  EXPECT_EQ(rs->GetValue(0).AsText(), "Y");
  EXPECT_EQ(server_.Output().find("failed"), std::string::npos) << server_.Output();
}

// The database server stops, ending the idle connections, and stays down: each request,
// all sent at once, is answered "N" naming the limit, and none changed anything.
TEST_P(EndedSessionsTest, EachRequestWhileTheDatabaseStaysDownIsAnsweredNAtItsLimit) {
  ASSERT_NO_FATAL_FAILURE(Prepare());
  ASSERT_TRUE(cluster_->Halt());
  RunKinds(true, nullptr);
  ASSERT_TRUE(cluster_->Resume());
  EXPECT_EQ(Stored("E"), "name E");
  EXPECT_EQ(Stored("D"), "name D");
  EXPECT_EQ(Counter(), drawn_);
}

INSTANTIATE_TEST_SUITE_P(Readers, EndedSessionsTest, ::testing::ValuesIn(testsupport::ReadersAndNone()),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param > 0 ? std::string("Readers") : std::string("MainThread");
                         });

}  // namespace
