// The password checks of logins through the real server on loopback, two SQLite account
// sets: every login costs one password verification on the password threads, whatever it
// finds, and every refused one is answered alike; failed tries of one user hold back that
// user's next tries from the same address alone, one check at a time, while the other
// users of both sets log in.
#include <argon2.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/db/db.h"
#include "platform/text.h"
#include "tables/system/Admin.h"
#include "tables/system/UserInfo.h"
#include "tests/support/e2e_helpers.h"
#include "tests/support/hold_point.h"

namespace {

using testsupport::AdminLogin;
using testsupport::HoldPoint;
using testsupport::LoginMessage;
using testsupport::ServerProcess;
using testsupport::SessionClient;
using Clock = std::chrono::steady_clock;

std::string AdminText(const CMessageRecord& m) {
  CAdminRecord a;
  a.FromText(m);
  return a.text;
}

class LoginChecksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string holds = server_.UseHoldDir();
    check_ = std::make_unique<HoldPoint>(holds, "check");
    login_ = std::make_unique<HoldPoint>(holds, "login");
    ASSERT_TRUE(server_.Start(ServerProcess::Config(2))) << server_.Output();
    for (int set : {1, 2}) {
      admins_[set - 1] = testsupport::LoggedIn(server_, AdminLogin(set));
      ASSERT_TRUE(admins_[set - 1]);
    }
  }

  // Saves user `id` of company 001 on `set` with `password` ("" keeps it as the row's
  // own, with no hash) and `status`.
  void SaveUser(int set, const std::string& id, const std::string& password,
                const std::string& status = GBK_TEXT("正常"), const std::string& right = "user") {
    CUserInfoRecord u;
    u.userid = id;
    u.CompCode = "001";
    u.username = "User " + id;
    u.status = status;
    u.userright = right;
    u.DepCode = "D1";
    u.userpassword = password;
    EXPECT_EQ(testsupport::Ask(*admins_[set - 1], testsupport::RecordMessage(u, "UR", "W1")).dest, "Y") << id;
  }

  std::unique_ptr<plat::db::Database> Set1() const {
    return plat::db::OpenSqlite(server_.dir() + "/Data/data1.mdb", false);
  }
  long Count(const std::string& sql, const std::string& id) const {
    auto rs = Set1()->QueryBound(sql, {plat::db::Value::Text(id)}, plat::db::RecordsetType::ForwardOnly);
    return rs->GetValue(0).AsLong();
  }

  // Sends a login on a new connection; the client, its answer still to come.
  std::unique_ptr<SessionClient> SendLogin(const std::string& login) {
    auto c = std::make_unique<SessionClient>();
    EXPECT_TRUE(c->Connect(server_.port()));
    EXPECT_TRUE(c->SendMessage(LoginMessage(login), 'X'));
    return c;
  }

  ServerProcess server_;
  std::unique_ptr<HoldPoint> check_;
  std::unique_ptr<HoldPoint> login_;
  std::unique_ptr<SessionClient> admins_[2];
};

// An unknown user, a barred one (with its right password), a plain password that does not
// match and a wrong password each wait for one verification on the password threads, as
// a right one does, and are answered byte for byte alike; a plain password that matches
// logs in and is converted to a hash.
TEST_F(LoginChecksTest, EveryLoginTakesAVerificationAndEveryRefusalIsAnsweredAlike) {
  SaveUser(1, "known", "pw-known");
  SaveUser(1, "barred", "pw-barred", "locked");
  SaveUser(1, "blank", "");  // a plain empty password: the row's own
  SaveUser(1, "plain", "pw-plain");
  // A password left plain, as an older server kept it: no hash, the row's own column.
  Set1()->ExecuteBound("UPDATE UserInfo SET userpassword = 'secret' WHERE userid = ?", {plat::db::Value::Text("plain")});
  Set1()->ExecuteBound("DELETE FROM UserCredential WHERE userid = ?", {plat::db::Value::Text("plain")});
  ASSERT_EQ(Count("SELECT COUNT(*) FROM UserCredential WHERE userid = ?", "plain"), 0);

  const struct Case {
    const char* name;
    std::string login;
    bool accepted;
  } cases[] = {
      {"an unknown user", "nobody.pw-known.1.0.001", false},
      {"a user of another company", "known.pw-known.1.0.002", false},
      {"a barred user with its right password", "barred.pw-barred.1.0.001", false},
      {"a wrong password for a plain empty one", "blank.wrong.1.0.001", false},
      {"a wrong password for a plain one", "plain.wrong.1.0.001", false},
      {"a wrong password", "known.wrong.1.0.001", false},
      {"the right password", "known.pw-known.1.0.001", true},
      {"the right plain password", "plain.secret.1.0.001", true},
  };
  std::string refusal;  // the first refusal's wire text
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    check_->Arm();
    std::unique_ptr<SessionClient> client = SendLogin(c.login);
    ASSERT_TRUE(check_->WaitHeld()) << server_.Output();
    check_->Disarm();
    EXPECT_FALSE(testsupport::Answered(*client));  // the answer waits for the verification
    check_->Release();
    CMessageRecord answer;
    ASSERT_TRUE(client->Next(answer)) << server_.Output();
    const std::string text = AdminText(answer);
    if (c.accepted) {
      EXPECT_EQ(text.substr(0, 2), "Y:") << text;
      continue;
    }
    EXPECT_EQ(text, "N");
    std::string wire;
    answer.ToWireText(wire);
    if (refusal.empty()) refusal = wire;
    EXPECT_EQ(wire, refusal);
  }
  // The plain password is a hash now, and the row's column empty.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM UserCredential WHERE userid = ?", "plain"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM UserInfo WHERE userid = ? AND userpassword IS NULL", "plain"), 1);
  EXPECT_TRUE(testsupport::LoggedIn(server_, "plain.secret.1.0.001"));
}

// Wrong passwords for one user from many connections at once: the user's tries are
// checked one at a time, so while one is on the password threads (held there) the others
// wait, and an honest login of another user on each account set is served meanwhile. The
// next try of the flood is checked once the first has failed and its delay has passed.
TEST_F(LoginChecksTest, AFloodForOneUserLeavesTheOtherUsersOfBothSetsServed) {
  // One of the password threads stays held by the flood's first check.
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "the server has one password thread here";
  constexpr int kFlood = 32;
  SaveUser(1, "victim", "pw-victim");
  SaveUser(1, "honest1", "pw-honest1");
  SaveUser(2, "honest2", "pw-honest2");

  check_->Arm();
  std::vector<std::unique_ptr<SessionClient>> flood;
  flood.push_back(SendLogin("victim.wrong0.1.0.001"));
  ASSERT_TRUE(check_->WaitHeld()) << server_.Output();
  check_->Disarm();
  for (int i = 1; i < kFlood; ++i) {
    flood.push_back(std::make_unique<SessionClient>());
    ASSERT_TRUE(flood.back()->Connect(server_.port()));
    testsupport::SendLoginQueued(*flood.back(), LoginMessage("victim.wrong" + std::to_string(i) + ".1.0.001"),
                                 *login_);
  }

  for (int set : {1, 2}) {
    SCOPED_TRACE(set);
    const std::string id = "honest" + std::to_string(set);
    EXPECT_TRUE(testsupport::LoggedIn(server_, testsupport::UserLogin(id, "001", "0", set))) << server_.Output();
  }
  for (int i = 0; i < kFlood; ++i) EXPECT_FALSE(testsupport::Answered(*flood[static_cast<size_t>(i)])) << i;

  check_->Release();
  for (int i : {0, 1}) {
    CMessageRecord answer;
    ASSERT_TRUE(flood[static_cast<size_t>(i)]->Next(answer)) << i << "\n" << server_.Output();
    EXPECT_EQ(AdminText(answer), "N") << i;
  }
}

// Failed tries of one user on one connection, one after the other: the next try waits for
// each delay and is checked then, and the right password is accepted after them; a
// success ends the delay, so the user's next failure is checked at once and refused.
TEST_F(LoginChecksTest, TheRightPasswordIsAcceptedAfterFailures) {
  SaveUser(1, "u1", "pw-u1");
  SessionClient c;
  ASSERT_TRUE(c.Connect(server_.port()));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(c.Login("u1.wrong.1.0.001"), "N") << i;
  EXPECT_EQ(c.Login(testsupport::UserLogin("u1")).substr(0, 2), "Y:") << server_.Output();
  SessionClient again;
  ASSERT_TRUE(again.Connect(server_.port()));
  EXPECT_EQ(again.Login("u1.wrong.1.0.001"), "N");
  EXPECT_TRUE(testsupport::LoggedIn(server_, testsupport::UserLogin("u1")));
}

// A login refused after its right password (a user whose level is "N") counts as a wrong
// password does: after a wrong try and it, the next try waits the delay of two failures,
// as after two wrong ones, so its time does not tell the password was right. The row is
// marked logged on all the same.
TEST_F(LoginChecksTest, ALoginRefusedAfterItsRightPasswordCountsAsAWrongOne) {
  SaveUser(1, "lvn", "pw-lvn", GBK_TEXT("正常"), "N");
  SessionClient c;
  ASSERT_TRUE(c.ConnectFrom("127.0.0.7", server_.port()));
  EXPECT_EQ(c.Login("lvn.wrong.1.0.001"), "N");
  EXPECT_EQ(c.Login("lvn.pw-lvn.1.0.001"), "N");
  const Clock::time_point refused = Clock::now();
  EXPECT_EQ(c.Login("lvn.wrong.1.0.001"), "N");
  // The delay after two failures is 500 ms from the second, which came just before its
  // answer; after a success the try would be checked at once.
  EXPECT_GE(Clock::now() - refused, std::chrono::milliseconds(400));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM UserInfo WHERE userid = ? AND active = 'Y'", "lvn"), 1);
}

// A check that finds no memory for its work is the server's failure: the login is refused
// and logged so, and it counts as no wrong password (the next try is not delayed for it).
TEST_F(LoginChecksTest, ACheckThatFindsNoMemoryIsTheServersFailure) {
  SaveUser(1, "u1", "pw-u1");
  check_->Arm();
  std::unique_ptr<SessionClient> client = SendLogin(testsupport::UserLogin("u1"));
  ASSERT_TRUE(check_->WaitHeld()) << server_.Output();
  check_->Disarm();
  check_->Release(true);
  CMessageRecord answer;
  ASSERT_TRUE(client->Next(answer)) << server_.Output();
  EXPECT_EQ(AdminText(answer), "N");
  EXPECT_TRUE(server_.WaitForOutput("login of u1 on account set 1 failed: no memory was left for its password check"))
      << server_.Output();
  // Not delayed: a wrong try now is checked and refused, then the right one accepted.
  EXPECT_EQ(client->Login("u1.wrong.1.0.001"), "N");
  EXPECT_EQ(client->Login(testsupport::UserLogin("u1")).substr(0, 2), "Y:") << server_.Output();
}

// What a stored hash asks decides whether it is checked: another's within four times the
// server's memory and passes verifies, and a right login makes it the server's own (a wrong
// one leaves it); one past that bound, or one that does not parse, is never checked as it
// stands: its login is verified against the fixed hash, as an unknown user's is, and
// refused, and the log says once which user it is and how to give a new password.
TEST_F(LoginChecksTest, AStoredHashIsCheckedWithinTheServersCostsAlone) {
  const auto library_hash = [](uint32_t memory, uint32_t passes, const std::string& password) {
    const std::string salt = "sixteen byte slt";
    std::vector<char> encoded(argon2_encodedlen(passes, memory, 1, 16, 32, Argon2_id));
    EXPECT_EQ(argon2id_hash_encoded(passes, memory, 1, password.data(), password.size(), salt.data(), salt.size(), 32,
                                    encoded.data(), encoded.size()),
              ARGON2_OK);
    return std::string(encoded.data());
  };
  const std::string beyond_tag = "$+0X4e2aug/sYdgx4rM2yhw$pZ0qMpq+eL0Y0TdC8fVLvXqOQXUSy93tFa5uEbBFOg4";
  const struct Case {
    const char* name;
    std::string user, hash, password;
    bool accepted, made_own, logged;
  } cases[] = {
      {"another's within the bound, the right password", "fa", library_hash(4096, 3, "pw"), "pw", true, true, false},
      {"another's within the bound, a wrong password", "fb", library_hash(65536, 1, "pw"), "px", false, false, false},
      {"memory past the bound", "ma", "$argon2id$v=19$m=1048576,t=64,p=1" + beyond_tag, "right", false, false, true},
      {"passes past the bound", "pa", "$argon2id$v=19$m=16384,t=9,p=1" + beyond_tag, "right", false, false, true},
      {"another variant", "va", "$argon2i$v=19$m=16384,t=2,p=1" + beyond_tag, "right", false, false, true},
      {"no tag", "na", "$argon2id$v=19$m=16384,t=2,p=1$+0X4e2aug/sYdgx4rM2yhw", "right", false, false, true},
      {"a long text", "ta", std::string(100000, 'x'), "right", false, false, true},
  };
  const auto stored = [&](const std::string& user) {
    auto rs = Set1()->QueryBound("SELECT pwhash FROM UserCredential WHERE userid = ?", {plat::db::Value::Text(user)},
                                 plat::db::RecordsetType::ForwardOnly);
    return rs->GetValue(0).AsText();
  };
  const std::string uncheckable = "refused: the user's stored password hash does not parse or asks for more than 4 "
                                  "times the server's memory or passes";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SaveUser(1, c.user, "pw-" + c.user);
    Set1()->ExecuteBound("UPDATE UserCredential SET pwhash = ? WHERE userid = ?",
                         {plat::db::Value::Text(c.hash), plat::db::Value::Text(c.user)});
    const std::string login = c.user + "." + c.password + ".1.0.001";
    for (int attempt = 0; attempt < (c.logged ? 2 : 1); ++attempt) {
      // Each takes a verification on the password threads.
      check_->Arm();
      std::unique_ptr<SessionClient> client = SendLogin(login);
      ASSERT_TRUE(check_->WaitHeld()) << server_.Output();
      check_->Disarm();
      check_->Release();
      CMessageRecord answer;
      ASSERT_TRUE(client->Next(answer)) << server_.Output();
      EXPECT_EQ(AdminText(answer).substr(0, 2), c.accepted ? "Y:" : "N") << AdminText(answer);
    }
    const std::string now = stored(c.user);
    if (c.made_own) {
      EXPECT_EQ(now.rfind("$argon2id$v=19$m=16384,t=2,p=1$", 0), 0u) << now;
      EXPECT_TRUE(testsupport::LoggedIn(server_, login));
    } else {
      EXPECT_EQ(now, c.hash);
    }
    const std::string line = "login of " + c.user + " on account set 1 " + uncheckable;
    if (c.logged) {
      EXPECT_TRUE(server_.WaitForOutput(line)) << server_.Output();
      EXPECT_TRUE(server_.WaitForOutput("an administrator gives the user a new password by saving the user's row"));
    }
  }
  // Each said once, also for its second login: a line logged after them all is read first.
  SaveUser(1, "last", "pw-last");
  Set1()->ExecuteBound("UPDATE UserCredential SET pwhash = 'none' WHERE userid = ?", {plat::db::Value::Text("last")});
  SessionClient last;
  ASSERT_TRUE(last.Connect(server_.port()));
  EXPECT_EQ(last.Login("last.pw-last.1.0.001"), "N");
  ASSERT_TRUE(server_.WaitForOutput("login of last on account set 1 " + uncheckable)) << server_.Output();
  const std::string output = server_.Output();
  for (const Case& c : cases) {
    const std::string line = "login of " + c.user + " on account set 1 " + uncheckable;
    size_t count = 0;
    for (size_t at = output.find(line); at != std::string::npos; at = output.find(line, at + 1)) ++count;
    EXPECT_EQ(count, c.logged ? 1u : 0u) << c.name;
  }
}

// Floods of failing logins, from one address under ever new codes or from many addresses
// for one user: an honest login from an address that has not failed goes ahead of every
// try of the flood that waits, on the flood's set, so that while it waits for its answer
// the flood has no more answered than the password threads had under way and were
// finishing (and not the hundreds that wait, as when it waited behind them).
//
// The count goes by the kernel's times, not by when the test's threads run: a flood
// answer counts by when it arrived on its connection (a receive timestamp, taken as the
// server's write hands it to the loopback device), and the honest login waits from when it
// left (a send timestamp) to when its answer arrived. However late a flood thread reads
// its answer, or the honest thread sends and reads, an answer the server wrote before the
// honest login left falls before the window and one written after the honest answer
// after it; the windows are counted once every flood thread has read its last answer.
// Bytes that come behind an answer before it is read give it their later time, so the
// honest login's synchronisation is held (point "sync") until its answer is read.
class LoginFloodTest : public LoginChecksTest {
 protected:
  using Time = std::chrono::system_clock::time_point;

  void SetUp() override {
    LoginChecksTest::SetUp();
    sync_ = std::make_unique<HoldPoint>(server_.dir() + "/holds", "sync");
  }

  // How many of the flood's tries may be answered while an honest login waits.
  static int HonestBound() { return 4 * static_cast<int>(std::max(1u, std::thread::hardware_concurrency())) + 16; }

  // Starts `connections` flooding connections from `addresses[i % size]`, each sending
  // the login that `login(i, n)` gives for its n-th try as soon as the last is answered,
  // and keeping when each answer arrived.
  // `first_answers`: how many first answers show the flood under way (-1: one of each address).
  void Flood(const std::vector<std::string>& addresses, int connections,
             std::function<std::string(int, int)> login, int first_answers = -1) {
    for (int i = 0; i < connections; ++i) {
      auto client = std::make_shared<SessionClient>();
      ASSERT_TRUE(client->ConnectFrom(addresses[static_cast<size_t>(i) % addresses.size()], server_.port())) << i;
      ASSERT_TRUE(client->TimeTraffic()) << i;
      flooders_.emplace_back([this, client, i, login] {
        // First the server takes the connection: a login on an account set that is not
        // open is refused at once, with no check and no failure counted.
        if (client->Login("taken.none.19.0.001") != "N") return;
        Note([this] { ++taken_; });
        for (int n = 0; !stop_; ++n) {
          if (client->Login(login(i, n)) != "N") return;  // the connection ended (every try is wrong)
          const Time arrival = client->LastArrival();
          Note([&] {
            arrivals_.push_back(arrival);
            if (n == 0) ++answered_;
          });
        }
      });
    }
    // The flood is under way: the server has taken each of its connections (on a slow
    // machine it takes the last well after the first, and an honest connection would wait
    // behind them to be taken), and a connection of each address has had its first answer
    // (the others of an address may wait for its delays). It takes hundreds of checks: the
    // wait lasts while they go on, each within the safety limit of the one before.
    const int first =
        first_answers >= 0 ? first_answers : std::min(connections, static_cast<int>(addresses.size()));
    std::unique_lock<std::mutex> lock(mutex_);
    const auto under_way = [&] { return taken_ == connections && answered_ >= first; };
    for (int seen = -1; !under_way();) {
      ASSERT_NE(taken_ + answered_, seen) << taken_ << " connections taken, " << answered_ << " first answers";
      seen = taken_ + answered_;
      noted_.wait_for(lock, testsupport::TestClient::kSafetyLimit,
                      [&] { return under_way() || taken_ + answered_ != seen; });
    }
  }

  // Runs `change` on what the flood threads note, and wakes the test's thread.
  void Note(const std::function<void()>& change) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      change();
    }
    noted_.notify_all();
  }

  // Ends the flood once each connection has its try under way answered.
  void StopFlood() {
    stop_ = true;
    for (std::thread& t : flooders_) {
      if (t.joinable()) t.join();
    }
  }

  void TearDown() override { StopFlood(); }

  // The honest login from `address`, `times` over, each on a new connection and each
  // answered within the bound.
  void HonestLogins(const std::string& address, const std::string& login, int times) {
    struct Window {
      Time sent, answered;
    };
    std::vector<Window> windows;
    for (int i = 0; i < times; ++i) {
      SessionClient honest;
      ASSERT_TRUE(honest.ConnectFrom(address, server_.port()));
      ASSERT_TRUE(honest.TimeTraffic());
      sync_->Arm();
      ASSERT_TRUE(honest.SendMessage(testsupport::LoginMessage(login), 'X'));
      CMessageRecord answer;
      do {
        ASSERT_TRUE(honest.Next(answer)) << i;
      } while (answer.msgtype != "AD");
      const Window window{honest.LastSent(), honest.LastArrival()};
      const bool accepted = AdminText(answer).substr(0, 2) == "Y:";
      EXPECT_TRUE(accepted) << i << ": " << AdminText(answer);
      if (accepted) {
        ASSERT_TRUE(sync_->WaitHeld()) << i << "\n" << server_.Output();
      }
      sync_->Disarm();
      sync_->Release();
      ASSERT_NE(window.sent, Time{}) << i << ": the kernel told no time of the login's send";
      ASSERT_NE(window.answered, Time{}) << i << ": the kernel told no time of the answer's arrival";
      windows.push_back(window);
    }
    StopFlood();
    std::lock_guard<std::mutex> lock(mutex_);
    EXPECT_EQ(std::count(arrivals_.begin(), arrivals_.end(), Time{}), 0) << "flood answers with no time of arrival";
    for (size_t i = 0; i < windows.size(); ++i) {
      const Window& w = windows[i];
      const auto passed = std::count_if(arrivals_.begin(), arrivals_.end(),
                                        [&w](Time t) { return t > w.sent && t <= w.answered; });
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(w.answered - w.sent).count();
      EXPECT_LE(passed, HonestBound()) << i << ": " << passed << " tries of the flood answered meanwhile, in " << took
                                       << " ms";
    }
  }

  std::unique_ptr<HoldPoint> sync_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;  // guards what the flood threads note
  std::condition_variable noted_;
  int taken_ = 0;                // connections that the server has taken
  int answered_ = 0;             // connections whose first try is answered
  std::vector<Time> arrivals_;  // of the flood's answers, as they were read
  std::vector<std::thread> flooders_;
};

TEST_F(LoginFloodTest, FreshCodesFromOneAddressLeaveAnHonestAddressItsLogins) {
  SaveUser(1, "honest1", "pw-honest1");
  Flood({"127.0.0.2"}, 200, [](int i, int n) {
    return "fresh" + std::to_string(i) + "x" + std::to_string(n) + ".wrong.1.0.001";
  });
  HonestLogins("127.1.0.3", testsupport::UserLogin("honest1"), 5);
}

// Fresh codes from 200 addresses never seen (two networks), against a user's login from the address of its
// login before the server's restart: the address is known still, and its login goes ahead of
// the flood, from another network as from the flood's own.
class KnownAddressTest : public LoginFloodTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(KnownAddressTest, FreshAddressesLeaveAKnownAddressItsLoginsAfterARestart) {
  const std::string honest = GetParam();
  SaveUser(1, "honest1", "pw-honest1");
  {
    SessionClient earlier;
    ASSERT_TRUE(earlier.ConnectFrom(honest, server_.port()));
    ASSERT_EQ(earlier.Login(testsupport::UserLogin("honest1")).substr(0, 2), "Y:") << server_.Output();
  }
  server_.Stop();
  ASSERT_TRUE(server_.Start(ServerProcess::Config(2))) << server_.Output();
  std::vector<std::string> addresses;
  for (int i = 0; i < 200; ++i) addresses.push_back("127.0." + std::to_string(i / 100) + "." + std::to_string(i % 100 + 1));
  Flood(addresses, 200, [](int i, int n) {
    return "fresh" + std::to_string(i) + "x" + std::to_string(n) + ".wrong.1.0.001";
  });
  HonestLogins(honest, testsupport::UserLogin("honest1"), 5);
}

INSTANTIATE_TEST_SUITE_P(Networks, KnownAddressTest, ::testing::Values("127.1.0.9", "127.0.0.250"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return info.index == 0 ? std::string("AnotherNetwork") : std::string("TheFloodsNetwork");
                         });

// The guesses of one user from many addresses are paced as the user's (a few first answers
// show the flood under way); the user's own address, known by its earlier login, is not.
TEST_F(LoginFloodTest, ManyAddressesGuessingAUserLeaveItsOwnAddressItsLogin) {
  SaveUser(1, "vic", "pw-vic");
  {
    SessionClient earlier;
    ASSERT_TRUE(earlier.ConnectFrom("127.2.0.1", server_.port()));
    ASSERT_EQ(earlier.Login(testsupport::UserLogin("vic")).substr(0, 2), "Y:") << server_.Output();
  }
  std::vector<std::string> addresses;
  for (int i = 0; i < 200; ++i) addresses.push_back("127.0.1." + std::to_string(i + 1));
  Flood(
      addresses, 400,
      [](int i, int n) { return "vic.guess" + std::to_string(i) + "x" + std::to_string(n) + ".1.0.001"; }, 3);
  HonestLogins("127.2.0.1", testsupport::UserLogin("vic"), 5);
}

}  // namespace

// With RequestTimeLimit 1 a login has 4 s from its arrival, its grace included: a try whose
// delay after the user's failures ends with less than a second of that left is answered
// "N" at once, saying so, its password unchecked, as the right password is after it (the
// try refused so counts for no delay: the right one waits the same delay). The tries
// before it are checked and refused after their delays as before.
TEST(LoginDelayPastDeadlineTest, ATryWhoseDelayEndsPastItsDeadlineIsAnsweredSoAtOnce) {
  // The limit of 1 s, less than the longest delay, is the case; a sanitized server's
  // statements and password checks alone can take it.
  if (testsupport::kSanitized) GTEST_SKIP() << "a sanitized server's login does not fit a limit of 1 s";
  ServerProcess server;
  ASSERT_TRUE(server.Start(ServerProcess::Config(1) + "RequestTimeLimit 1\n")) << server.Output();
  auto admin = testsupport::LoggedIn(server, AdminLogin(1));
  ASSERT_TRUE(admin);
  testsupport::SaveUser(*admin, "u29");
  SessionClient c;
  ASSERT_TRUE(c.Connect(server.port()));
  const auto ask = [&](const std::string& login) {
    EXPECT_TRUE(c.SendMessage(LoginMessage(login), 'X'));
    CMessageRecord m;
    EXPECT_TRUE(c.Next(m)) << server.Output();
    return m;
  };
  // Delays of 0.25, 0.5, 1 and 2 s fit; the sixth try's 4 s does not.
  for (int i = 0; i < 5; ++i) {
    const CMessageRecord m = ask("u29.wrong.1.0.001");
    EXPECT_EQ(AdminText(m), "N") << i;
    EXPECT_EQ(m.reject.find("delay"), std::string::npos) << i << ": " << m.reject;
  }
  for (const std::string& login : {std::string("u29.wrong.1.0.001"), testsupport::UserLogin("u29")}) {
    SCOPED_TRACE(login);
    const CMessageRecord m = ask(login);
    EXPECT_EQ(AdminText(m), "N");
    EXPECT_NE(m.reject.find("the delay after failed logins ends in "), std::string::npos) << m.reject;
    EXPECT_NE(m.reject.find("(RequestTimeLimit, 1 s, and its grace): its password was not checked"),
              std::string::npos)
        << m.reject;
  }
  EXPECT_TRUE(server.WaitForOutput("login of u29 on account set 1 refused: the delay after failed logins"))
      << server.Output();
}
