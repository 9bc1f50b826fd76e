// Clients that close their connection at each step of their login, and during a read or
// a cursor query on a reader thread, on an SQLite account set and on PostgreSQL through
// ODBC: the server lives, a new login and a read work, and a client that logged in
// meanwhile receives its own answer, its own rows and one "END" only. Then a storm of
// clients that log in and close at random moments while a good client saves and reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <thread>

#include "tables/partners/DistrictCode.h"
#include "tables/system/Admin.h"
#include "tests/support/e2e_helpers.h"
#include "tests/support/hold_point.h"

namespace {

using testdb::Kind;
using testsupport::AdminLogin;
using testsupport::DistrictRead;
using testsupport::DistrictSave;
using testsupport::HoldPoint;
using testsupport::LoginMessage;
using testsupport::RecordMessage;
using testsupport::SessionClient;
using testsupport::UserLogin;

// More rows than a synchronisation queues at a time, so that one is under way for long.
constexpr int kSeededDistricts = 700;

// A login's answer as the client reads it: "Y:..." or "N"; "END" closes its rows.
std::string AdminText(const CMessageRecord& m) {
  if (m.msgtype != "AD") return std::string();
  CAdminRecord a;
  a.FromText(m);
  return a.text;
}

// A change notification; the rows of a synchronisation carry a logtime other than "0".
bool IsChange(const CMessageRecord& m) { return m.msgcode == "TS" && m.logtime == "0"; }

// The login text of a user saved without a password (AddUsers), or with one.
std::string LoginOf(const std::string& id) {
  return id.rfind("leave", 0) == 0 ? UserLogin(id) : id + "..1.0.001";
}

CMessageRecord Select(const std::string& sql) {
  CMessageRecord m = testsupport::ParameterRequest("S1", "Select", "DistrictCode", sql, "3");
  m.logtime = "Select";
  return m;
}

// A server on one account set of the parameter's engine with its hold points and
// `read_threads` readers, and its administrator logged in.
class HeldServerTest : public ::testing::TestWithParam<Kind> {
 protected:
  void StartServer(int read_threads) {
    std::string why;
    if (!engine_.Prepare(GetParam(), &why)) GTEST_SKIP() << why;
    holds_ = engine_.server().UseHoldDir();
    ASSERT_TRUE(engine_.Start(engine_.Config() + "ReadThreads " + std::to_string(read_threads) + "\n"))
        << engine_.server().Output();
    admin_ = testsupport::LoggedIn(engine_.port(), AdminLogin());
    ASSERT_TRUE(admin_);
  }

  testsupport::EngineServer engine_;
  std::string holds_;
  std::unique_ptr<SessionClient> admin_;
};

class LeavingClientsTest : public HeldServerTest {
 protected:
  void SetUp() override {
    StartServer(4);
    if (IsSkipped() || HasFatalFailure()) return;
    // Pipelined: the answers come in the order of the saves.
    for (int i = 0; i < kSeededDistricts; ++i) {
      ASSERT_TRUE(admin_->SendMessage(DistrictSave("A" + std::to_string(1000 + i), "seeded"), 'X'));
    }
    for (int i = 0; i < kSeededDistricts;) {
      CMessageRecord reply;
      ASSERT_TRUE(admin_->Next(reply));
      if (reply.msgcode == "TS") continue;  // the change of a save, to its own client too
      ASSERT_EQ(reply.dest, "Y") << reply.reject;
      ++i;
    }
  }

  // Users with a password, whose login is checked on the password threads, or without
  // (an empty password is the row's own), whose login needs no password work.
  void AddUsers(const std::vector<std::string>& ids, bool with_password) {
    for (const std::string& id : ids) {
      if (with_password) {
        testsupport::SaveUser(*admin_, id);
      } else {
        testsupport::SaveUser(*admin_, id, "001", "D1", std::string());
      }
    }
  }

  std::unique_ptr<HoldPoint> Point(const std::string& name) { return std::make_unique<HoldPoint>(holds_, name); }

  // The server still serves: its administrator reads, and a new login of `id` reads too.
  // The new session is kept in `kept`.
  void ExpectServing(const std::string& id) {
    CMessageRecord reply;
    ASSERT_TRUE(admin_->Request(DistrictRead("A1000"), reply)) << engine_.server().Output();
    EXPECT_EQ(reply.dest, "Y");
    kept.push_back(testsupport::LoggedIn(engine_.port(), LoginOf(id)));
    ASSERT_TRUE(kept.back()->Request(DistrictRead("A1001"), reply)) << engine_.server().Output();
    EXPECT_EQ(reply.dest, "Y");
  }

  // Sessions kept open to the end of the test, so that no connection ends but those
  // that a case makes end.
  std::vector<std::unique_ptr<SessionClient>> kept;
};

// What a leaving client has sent when the server stops at the hold point.
enum class Trigger { Login, SaveAndRead, SaveAndSelect };

TEST_P(LeavingClientsTest, AClientThatClosesAtAnyStepHarmsNoOther) {
  struct Case {
    const char* step;
    const char* point;
    Trigger trigger;
    bool read_runs;  // a read of the leaving connection runs while it is held
  };
  const Case cases[] = {
      {"during its password check", "check", Trigger::Login, false},
      {"after its check, before its commit", "commit", Trigger::Login, false},
      {"between its commit and its synchronisation", "sync-start", Trigger::Login, false},
      {"during its synchronisation", "sync", Trigger::Login, true},
      {"during a read on a reader thread", "read", Trigger::SaveAndRead, true},
      {"during a cursor query on a reader thread", "read", Trigger::SaveAndSelect, true},
  };
  const size_t n = std::size(cases);
  std::vector<std::string> leavers, stayers{"baseline"};
  for (size_t i = 0; i < n; ++i) {
    leavers.push_back("leave" + std::to_string(i));
    stayers.push_back("stay" + std::to_string(i));
  }
  AddUsers(leavers, true);
  AddUsers(stayers, false);
  // The messages of every user's synchronisation: the same rows for all of them.
  std::vector<CMessageRecord> baseline;
  kept.push_back(testsupport::LoggedIn(engine_.port(), LoginOf("baseline"), &baseline));
  const size_t own_rows = static_cast<size_t>(
      std::count_if(baseline.begin(), baseline.end(), [](const CMessageRecord& m) { return !IsChange(m); }));
  ASSERT_GT(own_rows, static_cast<size_t>(kSeededDistricts));
  // One of each for the whole test: a point let go by its destructor would take the next
  // hold of its name.
  std::map<std::string, std::unique_ptr<HoldPoint>> points;
  for (const Case& c : cases) {
    if (!points.count(c.point)) points[c.point] = Point(c.point);
  }
  std::unique_ptr<HoldPoint> end = Point("end");

  for (size_t i = 0; i < n; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.step);
    const std::string leaver_id = "leave" + std::to_string(i);
    const std::string stayer_id = "stay" + std::to_string(i);
    HoldPoint* point = points[c.point].get();
    std::unique_ptr<SessionClient> leaver;
    if (c.trigger == Trigger::Login) {
      leaver = std::make_unique<SessionClient>();
      ASSERT_TRUE(leaver->Connect(engine_.port()));
    } else {
      leaver = testsupport::LoggedIn(engine_.port(), UserLogin(leaver_id));
    }
    point->Arm();
    switch (c.trigger) {
      case Trigger::Login: ASSERT_TRUE(leaver->SendMessage(LoginMessage(UserLogin(leaver_id)), 'X')); break;
      case Trigger::SaveAndRead:
        // Behind its save, the read starts on a reader thread once the save is answered.
        ASSERT_TRUE(leaver->SendMessage(DistrictSave("A1000", "seeded"), 'X'));
        ASSERT_TRUE(leaver->SendMessage(DistrictRead("A1001"), 'X'));
        break;
      case Trigger::SaveAndSelect:
        ASSERT_TRUE(leaver->SendMessage(DistrictSave("A1000", "seeded"), 'X'));
        ASSERT_TRUE(leaver->SendMessage(Select("select * from DistrictCode"), 'X'));
        break;
    }
    ASSERT_TRUE(point->WaitHeld()) << engine_.server().Output();
    point->Disarm();

    // Another client logs in meanwhile.
    auto stayer = std::make_unique<SessionClient>();
    ASSERT_TRUE(stayer->Connect(engine_.port()));
    ASSERT_TRUE(stayer->SendMessage(LoginMessage(LoginOf(stayer_id)), 'X'));

    end->Arm();
    leaver->Close();
    if (c.read_runs) {
      // The end waits for the read that runs.
      point->Release();
      ASSERT_TRUE(end->WaitHeld()) << engine_.server().Output();
      end->Disarm();
      end->Release();
    } else {
      // The end is on its way out of the pool while the held step goes on.
      ASSERT_TRUE(end->WaitHeld()) << engine_.server().Output();
      end->Disarm();
      end->Release();
      point->Release();
    }

    // The stayer's answer, its rows and one "END", then the answer to its own read.
    CMessageRecord m;
    ASSERT_TRUE(stayer->Next(m)) << engine_.server().Output();
    EXPECT_EQ(AdminText(m).substr(0, 2), "Y:");
    EXPECT_NE(AdminText(m).find(":" + stayer_id + ":"), std::string::npos) << AdminText(m);
    size_t rows = 0;
    for (;;) {
      ASSERT_TRUE(stayer->Next(m)) << engine_.server().Output();
      if (AdminText(m) == "END") break;
      ASSERT_NE(m.msgtype, "AD") << AdminText(m);
      if (!IsChange(m)) ++rows;  // a change (the leaver's logout) may come any time
    }
    EXPECT_EQ(rows, own_rows);
    ASSERT_TRUE(stayer->Request(DistrictRead("A1002"), m)) << engine_.server().Output();
    EXPECT_EQ(m.msgcode, "R2");
    EXPECT_EQ(m.dest, "Y");
    kept.push_back(std::move(stayer));

    ExpectServing(leaver_id);
  }
}

// Clients log in and close at random moments (right after the login is sent, after its
// answer, in the middle of its rows, with a read under way) while a good client saves and
// reads; every request of the good client is answered, and the server serves afterwards.
TEST_P(LeavingClientsTest, AStormOfClientsThatLeaveDuringTheirLoginLeavesTheOthersServed) {
  constexpr int kStormThreads = 6;
  constexpr int kLoginsEach = 30;
  std::vector<std::string> users;
  for (int t = 0; t < kStormThreads; ++t) users.push_back("storm" + std::to_string(t));
  AddUsers(users, false);
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));

  std::vector<std::thread> storm;
  for (int t = 0; t < kStormThreads; ++t) {
    storm.emplace_back([&, t] {
      std::mt19937 random(seed + static_cast<unsigned>(t));
      const std::string login = LoginOf("storm" + std::to_string(t));
      for (int n = 0; n < kLoginsEach; ++n) {
        SessionClient c;
        if (!c.Connect(engine_.port())) continue;
        c.SendMessage(LoginMessage(login), 'X');
        // Negative: at once; else after that many messages (the answer, rows, "END"), a
        // read sent half-way, which is answered last.
        const int leave_after = static_cast<int>(random() % (kSeededDistricts + 200)) - 100;
        bool asked = false;
        CMessageRecord m;
        for (int seen = 0; seen <= leave_after; ++seen) {
          if (seen == leave_after / 2) asked = c.SendMessage(DistrictRead("A1003"), 'X');
          if (!c.Next(m) || AdminText(m) == "N" || m.msgcode == "R2") break;
          if (AdminText(m) == "END" && !asked) break;
        }
        c.Close();
      }
    });
  }
  int answered = 0;
  for (int n = 0; n < 200; ++n) {
    const std::string code = "G" + std::to_string(n);
    CMessageRecord reply;
    ASSERT_TRUE(admin_->Request(DistrictSave(code, "good"), reply)) << engine_.server().Output();
    ASSERT_EQ(reply.dest, "Y") << reply.reject;
    ASSERT_TRUE(admin_->Request(DistrictRead(code), reply)) << engine_.server().Output();
    ASSERT_EQ(reply.dest, "Y");
    CDistrictCodeRecord row;
    row.FromText(reply);
    EXPECT_EQ(row.DistCode, code);
    ++answered;
  }
  for (std::thread& t : storm) t.join();
  EXPECT_EQ(answered, 200);
  ExpectServing("storm0");
}

// With every request on the main thread (ReadThreads 0; so too on an ODBC source that is
// not PostgreSQL, and when the readers refuse the job) a login's synchronisation runs there
// as well. One that would begin after its client has left does not begin: the table whose
// query fails (it was dropped) logs its skip for the synchronisation of the login that
// stays alone.
class MainThreadSyncTest : public HeldServerTest {
 protected:
  void SetUp() override { StartServer(0); }
};

TEST_P(MainThreadSyncTest, AClientThatLeftBeforeItsSynchronisationGetsNone) {
  for (const char* id : {"leaver", "stayer"}) testsupport::SaveUser(*admin_, id);
  engine_.Direct()->ExecuteBound("DROP TABLE Shipping", {});
  constexpr const char* kSkipped = "synchronisation of Shipping skipped";
  HoldPoint start(holds_, "sync-start");
  HoldPoint end(holds_, "end");

  SessionClient leaver;
  ASSERT_TRUE(leaver.Connect(engine_.port()));
  start.Arm();
  ASSERT_TRUE(leaver.SendMessage(LoginMessage(UserLogin("leaver")), 'X'));
  ASSERT_TRUE(start.WaitHeld()) << engine_.server().Output();
  start.Disarm();
  // The connection is ending before its synchronisation would start.
  end.Arm();
  leaver.Close();
  ASSERT_TRUE(end.WaitHeld()) << engine_.server().Output();
  end.Disarm();
  end.Release();
  start.Release();

  // The next login's synchronisation runs behind it on the same thread, and logs its skip
  // before its "END".
  std::vector<CMessageRecord> sync;
  auto stayer = testsupport::LoggedIn(engine_.port(), UserLogin("stayer"), &sync);
  ASSERT_TRUE(stayer);
  EXPECT_FALSE(sync.empty());
  // Log lines leave the set's thread in their order, and may follow the answers.
  ASSERT_TRUE(engine_.server().WaitForOutput(kSkipped)) << engine_.server().Output();
  const std::string log = engine_.server().Output();
  size_t skipped = 0;
  for (size_t at = log.find(kSkipped); at != std::string::npos; at = log.find(kSkipped, at + 1)) ++skipped;
  EXPECT_EQ(skipped, 1u) << log;
  CMessageRecord reply;
  ASSERT_TRUE(stayer->Request(DistrictRead("none"), reply)) << engine_.server().Output();
  EXPECT_EQ(reply.msgcode, "R2");
}

// A connection that ends while its login as another user finishes, the end leaving the
// pool before the login takes its session: the end reports the session that it found (the
// earlier user's) and the login, finding its connection gone, its own. Both users are
// marked offline.
class ReplacedSessionEndTest : public HeldServerTest {
 protected:
  void SetUp() override { StartServer(4); }
};

TEST_P(ReplacedSessionEndTest, AnEndDuringALoginAsAnotherUserLogsBothUsersOut) {
  for (const char* id : {"before", "after"}) testsupport::SaveUser(*admin_, id);
  auto client = testsupport::LoggedIn(engine_.port(), UserLogin("before"));
  ASSERT_TRUE(client);
  HoldPoint finish(holds_, "login-finish");
  HoldPoint left(holds_, "left");

  finish.Arm();
  ASSERT_TRUE(client->SendMessage(LoginMessage(UserLogin("after")), 'X'));
  ASSERT_TRUE(finish.WaitHeld()) << engine_.server().Output();
  finish.Disarm();
  // The connection leaves the pool with the session of "before" and is held before it
  // reports that session's end.
  left.Arm();
  client->Close();
  ASSERT_TRUE(left.WaitHeld()) << engine_.server().Output();
  left.Disarm();
  // The login takes its session on a connection that has gone, and reports its end.
  finish.Release();
  ASSERT_TRUE(engine_.server().WaitForOutput("    after    离线")) << engine_.server().Output();
  left.Release();
  EXPECT_TRUE(engine_.server().WaitForOutput("    before    离线")) << engine_.server().Output();
}

INSTANTIATE_TEST_SUITE_P(Engines, ReplacedSessionEndTest, ::testing::Values(Kind::Sqlite, Kind::Postgres),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           return std::string(info.param == Kind::Sqlite ? "Sqlite" : "Postgres");
                         });

INSTANTIATE_TEST_SUITE_P(Engines, MainThreadSyncTest, ::testing::Values(Kind::Sqlite, Kind::Postgres),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           return std::string(info.param == Kind::Sqlite ? "Sqlite" : "Postgres");
                         });

INSTANTIATE_TEST_SUITE_P(Engines, LeavingClientsTest, ::testing::ValuesIn(testdb::Engines(testdb::Kind::Sqlite)),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           return std::string(info.param == Kind::Sqlite ? "Sqlite" : "Postgres");
                         });

}  // namespace
