// The real server binary on loopback with two account sets and low bounds: what set 1's
// clients make the server hold counts in set 1's share, whatever they do, so that the
// server's peak stays under README's bound while set 2 is served within 2 s. Each case is
// one way of making the server hold memory for clients that take nothing: logins that
// never read a wide table's synchronisation, cursor answers never taken, instant messages
// to receivers that do not read, bulk sends nobody reads, and a synchronisation whose short
// rows follow a long one. A connection over its part whose client takes nothing for 10 s is
// closed with a log line; one within its part is kept and gets everything once it reads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/password_hash.h"
#include "tables/collaboration/InstantMessage.h"
#include "tables/system/Admin.h"
#include "tests/support/db_fixture.h"
#include "tests/support/e2e_helpers.h"
#include "tests/support/record_message.h"
#include "tests/support/table_template.h"
#include "tests/support/time_scale.h"

namespace {

using testdb::Kind;
using testsupport::AdminLogin;
using testsupport::Ask;
using testsupport::DistrictRead;
using testsupport::DistrictSave;
using testsupport::kMemoryMeasured;
using testsupport::LoginMessage;
using testsupport::ParameterRequest;
using testsupport::PeakMemory;
using testsupport::RecordMessage;
using testsupport::ServerProcess;
using testsupport::SessionClient;
using testsupport::UserLogin;

constexpr long long kMiB = 1024 * 1024;
// The test server's bounds, in MiB: set 1's share is half the total.
constexpr long long kConnectionMiB = 4;
constexpr long long kTotalMiB = 32;
constexpr long long kShareMiB = kTotalMiB / 2;
constexpr long long kSqliteMiB = 128;
// README's bound of what one set's clients make the server hold: its share, 0.3 MiB for
// each of its connections, the answers of one pass (20 MiB), the 1 MiB that connections
// owing an "AnswerReturn" may read on past their parts and the allowance of each Select
// that runs at once (twice ResultMemoryLimit; one here); its share of SQLite's bound beside
// it.
long long SetBound(int connections) {
  return (kShareMiB + 20 + 1 + 2 * kConnectionMiB + kSqliteMiB / 2) * kMiB + connections * 3 * kMiB / 10;
}
// What the server's resident memory holds beside those bounds in these cases: thread
// stacks touched, and the allocator's own, which keeps blocks freed by one thread in that
// thread's heap for its next ones (a synchronisation made on a reader and then on its
// connection's worker fills two of them).
constexpr long long kMarginMiB = 48;
// What the password checks of logins that run together take beside all that: each works in
// a block of its own (16 MiB), and the blocks of a burst of checks stay until its last check
// ends (README, "Logins and passwords"), the one kept since the users were saved in the
// starting peak. Logins sent at once may so have all their blocks mapped while the first of
// them already synchronise, as they do when the last checks run late on a loaded machine.
long long ChecksAtOnce(int logins) { return (logins - 1) * static_cast<long long>(plat::kPasswordHashMemory); }
// A wide row's memo, in bytes: its message fits one frame.
constexpr int kWide = 16000;
// What the log says of a connection closed for its part.
const std::string kPartLine = "pass its part of the memory of account set 1";

enum class What {
  UnreadSyncs,
  UntakenCursorAnswers,
  PiledRequests,
  UnreadInstantMessages,
  UnreadBulkSends,
  ShortRowsAfterALongOne,
  OwingConnectionsPileRequests
};

struct MemoryCase {
  const char* name;
  What what;
  Kind engine;  // of set 1; set 2 is an SQLite file
  // The reply window ("MessageBlock"): a small one sends a client that takes nothing only
  // these few replies, whatever the system's socket buffers would hold, so that the rest
  // wait in the server.
  int window = 8;
  // Readers beside the set's thread ("ReadThreads"); 0: the set's thread serves the reads.
  int readers = 2;
};

void PrintTo(const MemoryCase& c, std::ostream* os) { *os << c.name; }

class SetMemoryTest : public ::testing::TestWithParam<MemoryCase> {
 protected:
  void SetUp() override {
    std::string why;
    if (postgres()) {
      place_ = testdb::Place::Make(Kind::Postgres, testdb::EveryTable(), &why);
      if (!place_) GTEST_SKIP() << why;
    }
    std::string sets = place_ ? ServerProcess::Config(2, "N", place_->dsn(), place_->uid(), place_->pwd(), 1)
                              : ServerProcess::Config(2);
    const std::string window = "MessageBlock 1000";
    sets.replace(sets.find(window), window.size(), "MessageBlock " + std::to_string(GetParam().window));
    ASSERT_TRUE(server_.Start(sets + "ReadThreads " + std::to_string(GetParam().readers) + "\nResultMemoryLimit " +
                              std::to_string(kConnectionMiB) +
                              "\nTotalResultMemoryLimit " + std::to_string(kTotalMiB) + "\nSqliteMemoryLimit " +
                              std::to_string(kSqliteMiB) + "\n"))
        << server_.Output();
    admin_ = testsupport::LoggedIn(server_.port(), AdminLogin(1));
    ASSERT_TRUE(admin_);
    for (int i = 1; i <= 12; ++i) testsupport::SaveUser(*admin_, "u" + std::to_string(i));
    start_peak_ = PeakMemory(server_.pid());
  }

  bool postgres() const { return GetParam().engine == Kind::Postgres; }

  // A text of `bytes` bytes, as the engine of set 1 makes it.
  std::string Text(int bytes) const {
    return postgres() ? "repeat('m', " + std::to_string(bytes) + ")" : "hex(zeroblob(" + std::to_string(bytes / 2) + "))";
  }
  // `rows` districts of set 1, '<prefix>1' on, each with a memo of `memo` bytes.
  void Districts(const std::string& prefix, int rows, int memo) {
    const std::string sql = "INSERT INTO DistrictCode (DistCode, CompCode, DistName, Memo, updatetime) "
                            "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
                            std::to_string(rows) + ") SELECT '" + prefix + "' || x, '001', 'n', " +
                            (memo > 0 ? Text(memo) : std::string("''")) + ", '20260101-00:00:00' FROM c";
    const CMessageRecord done = Ask(*admin_, ParameterRequest("E1", "ExecuteSQL", sql));
    ASSERT_EQ(done.dest, "Y") << done.reject;
  }
  // A client of set 1 logged in as user `n`, its synchronisation read.
  std::unique_ptr<SessionClient> Reader(int n) { return testsupport::LoggedIn(server_.port(), UserLogin("u" + std::to_string(n))); }
  // A client of set 1 that sends the login of user `n` and reads nothing.
  std::unique_ptr<SessionClient> SilentLogin(int n) {
    auto client = std::make_unique<SessionClient>();
    EXPECT_TRUE(client->Connect(server_.port()));
    EXPECT_TRUE(client->SendMessage(LoginMessage(UserLogin("u" + std::to_string(n))), 'X'));
    return client;
  }
  // A Select of `rows` wide rows into slot 1 of `client` ("Count" answers once it ran).
  void SelectWide(SessionClient& client, int rows) {
    const std::string sql = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
                            std::to_string(rows) + ") SELECT 'K' || x AS DistCode, 'n' AS DistName, " + Text(kWide) +
                            " AS Memo FROM c";
    ASSERT_TRUE(client.SendMessage(ParameterRequest("S1", "Select", "DistrictCode", sql, "1"), 'X'));
    EXPECT_EQ(Ask(client, ParameterRequest("S1", "Count", "", "", "1")).dest, std::to_string(rows));
  }

  // A client of set 1 that synchronises nothing (last synchronised in the future) and whose
  // password, empty, is checked without password work.
  std::unique_ptr<SessionClient> Quick(const std::string& id) {
    auto client = std::make_unique<SessionClient>();
    if (!client->Connect(server_.port()) || client->Login(id + "..1.29991231.001").substr(0, 2) != "Y:") return nullptr;
    return client;
  }
  // Set 1's administrator saves and reads a row within 2 s (a second more for a loaded machine).
  void SetOneServed(const std::string& code) {
    SCOPED_TRACE("set 1 served");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Ask(*admin_, DistrictSave(code, "n")).dest, "Y");
    EXPECT_EQ(Ask(*admin_, DistrictRead(code)).dest, "Y");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3) * testsupport::TimeScale());
  }
  // A client of set 2 logs in, saves and reads back what it saved within 2 s (and a
  // second more for a loaded machine; under the sanitizers as much longer as their waits).
  void SetTwoServed(const std::string& code) {
    SCOPED_TRACE("set 2 served");
    const auto start = std::chrono::steady_clock::now();
    auto client = testsupport::LoggedIn(server_.port(), AdminLogin(2));
    ASSERT_TRUE(client) << server_.Output();
    EXPECT_EQ(Ask(*client, DistrictSave(code, "n")).dest, "Y");
    EXPECT_EQ(Ask(*client, DistrictRead(code)).dest, "Y");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3) * testsupport::TimeScale());
  }
  // How many times the log holds `text`.
  int Times(const std::string& text) const {
    const std::string out = server_.Output();
    int n = 0;
    for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
    return n;
  }
  // Waits until the log holds kPartLine `times` times: the connections over their part are
  // closed once their clients have taken nothing for 10 s (and a second more).
  void PartClosed(int times) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(11) + testsupport::TestClient::kSafetyLimit;
    while (Times(kPartLine) < times && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(Times(kPartLine), times) << server_.Output();
  }
  // The server's peak has stayed under README's bound for a set with `connections`, and
  // under `within` where given.
  void PeakBounded(int connections, long long within = 0) {
    if (!kMemoryMeasured) return;
    const long long peak = PeakMemory(server_.pid());
    ASSERT_GT(peak, 0);
    const long long bound = within > 0 ? within : SetBound(connections) + kMarginMiB * kMiB;
    std::cout << "the server's peak grew by " << (peak - start_peak_) / kMiB << " MiB, its bound "
              << bound / kMiB << " MiB\n";
    EXPECT_LT(peak - start_peak_, bound) << "the server's peak grew by " << (peak - start_peak_) / kMiB << " MiB";
  }

  std::unique_ptr<testdb::Place> place_;
  ServerProcess server_;
  std::unique_ptr<SessionClient> admin_;
  long long start_peak_ = 0;
};

TEST_P(SetMemoryTest, SetOnesClientsStayInItsShare) {
  switch (GetParam().what) {
    case What::UnreadSyncs: {
      // Eight logins that read nothing synchronise a table of 40 MB: each synchronisation
      // stops at its connection's part, and the connections are closed.
      ASSERT_NO_FATAL_FAILURE(Districts("W", 2500, kWide));
      std::vector<std::unique_ptr<SessionClient>> silent;
      for (int n = 1; n <= 8; ++n) silent.push_back(SilentLogin(n));
      ASSERT_NO_FATAL_FAILURE(SetTwoServed("S2A"));
      PartClosed(8);
      // A client that reads gets the whole table.
      auto reader = Reader(9);
      ASSERT_TRUE(reader) << server_.Output();
      // The eight logins' password checks and set 2's may run together.
      PeakBounded(10, SetBound(10) + kMarginMiB * kMiB + ChecksAtOnce(9));
      break;
    }
    case What::UntakenCursorAnswers: {
      // 16,000 cursor answers of 16 KB that the client never takes: its later requests wait
      // once its unsent answers pass its part, and the connection is closed.
      auto client = Reader(1);
      ASSERT_TRUE(client);
      ASSERT_NO_FATAL_FAILURE(SelectWide(*client, 1));
      for (int i = 0; i < 16000; ++i) {
        if (!client->SendMessage(ParameterRequest("S1", "First", "", "", "1"), 'X')) break;
      }
      ASSERT_NO_FATAL_FAILURE(SetTwoServed("S2B"));
      PartClosed(1);
      PeakBounded(2);
      break;
    }
    case What::PiledRequests: {
      // A client that reads nothing sends up to 60,000 cursor requests padded to 16 KB each
      // (1 GB): once its waiting requests and unsent answers pass its part its socket is
      // read no further, what it sends stays there, and the connection is closed.
      auto client = Reader(1);
      ASSERT_TRUE(client);
      ASSERT_NO_FATAL_FAILURE(SelectWide(*client, 1));
      CMessageRecord first = ParameterRequest("S1", "First", "", "", "1");
      first.sendroute = std::string(kWide, 'p');
      std::thread piling([&] {
        for (int i = 0; i < 60000; ++i) {
          if (!client->SendMessage(first, 'X')) break;
        }
      });
      ASSERT_NO_FATAL_FAILURE(SetTwoServed("S2F"));
      PartClosed(1);
      piling.join();
      PeakBounded(2);
      break;
    }
    case What::UnreadInstantMessages: {
      // 1,600 instant messages of 16 KB to ten receivers that do not read (and to the
      // sender, which reads): one copy each, every message answered "Y", each receiver
      // taking them until they fill its part and none after; the receivers are kept, and one
      // that reads then gets the ones it took.
      std::vector<std::unique_ptr<SessionClient>> receivers;
      for (int n = 1; n <= 10; ++n) {
        receivers.push_back(Reader(n));
        ASSERT_TRUE(receivers.back());
      }
      CInstantMessageRecord im;
      im.SenderID = "admin";
      im.ReceiverCompCode = "001";
      im.Content = std::string(kWide, 'c');
      for (int i = 0; i < 1600; ++i) {
        im.IDKey = "m" + std::to_string(i);
        const CMessageRecord sent = Ask(*admin_, RecordMessage(im, "IM", "W1"));
        ASSERT_EQ(sent.dest, "Y") << i;
        admin_->changes.clear();
      }
      ASSERT_NO_FATAL_FAILURE(SetTwoServed("S2C"));
      PeakBounded(11);
      EXPECT_EQ(Times(kPartLine), 0) << server_.Output();
      SessionClient& first = *receivers.front();
      Ask(first, DistrictRead("none"));
      const size_t taken = first.changes.size();
      EXPECT_GT(taken, 0u);
      // Its part and what the sockets between hold: far from all of them.
      EXPECT_LT(taken, 800u);
      break;
    }
    case What::UnreadBulkSends: {
      // Twelve clients each send 2,048 rows of 16 KB of their slots in bulk and read none of
      // them: the rows stay in the slots only, and the connections are closed.
      std::vector<std::unique_ptr<SessionClient>> clients;
      for (int n = 1; n <= 12; ++n) {
        clients.push_back(Reader(n));
        ASSERT_TRUE(clients.back());
        ASSERT_NO_FATAL_FAILURE(SelectWide(*clients.back(), 64));
      }
      for (auto& client : clients) {
        for (int i = 0; i < 32; ++i) {
          ASSERT_TRUE(client->SendMessage(ParameterRequest("S1", "First", "", "", "1"), 'X'));
          ASSERT_TRUE(client->SendMessage(ParameterRequest("S1", "SetMsgNum", "", "", "64,1,1"), 'X'));
        }
      }
      ASSERT_NO_FATAL_FAILURE(SetTwoServed("S2D"));
      PartClosed(12);
      PeakBounded(13);
      break;
    }
    case What::ShortRowsAfterALongOne: {
      // 12,000 short rows after one of 16 KB, synchronised to a login that reads nothing:
      // each message holds its own length (some 3 MiB in all, beside 16 KB each had it the
      // room of the long one), the whole within the connection's part, which is kept and
      // gets every row once it reads.
      constexpr int kShort = 12000;
      ASSERT_NO_FATAL_FAILURE(Districts("A", 1, kWide));
      ASSERT_NO_FATAL_FAILURE(Districts("B", kShort, 0));
      auto silent = SilentLogin(1);
      ASSERT_NO_FATAL_FAILURE(SetTwoServed("S2E"));
      // The last row queued: the synchronisation has ended ("END" waits in the queue).
      auto later = Reader(2);
      ASSERT_TRUE(later) << server_.Output();
      // On SQLite within some 28 MiB (what the engine reads beside the rows included); on
      // PostgreSQL, whose pieces of rows libpq holds, within README's bound.
      PeakBounded(3, postgres() ? 0 : 28 * kMiB);
      int districts = 0;
      bool end = false;
      for (CMessageRecord m; !end && silent->Next(m);) {
        districts += m.msgtype == "10" ? 1 : 0;
        CAdminRecord answer;
        answer.FromText(m);
        end = m.msgtype == "AD" && answer.text == "END";
      }
      EXPECT_TRUE(end);
      EXPECT_EQ(districts, kShort + 1);
      EXPECT_EQ(Times(kPartLine), 0) << server_.Output();
      break;
    }
    case What::OwingConnectionsPileRequests: {
      // 300 connections each owe an "AnswerReturn" (nine answers of 16 KB in a window of
      // eight) and send 20 reads padded to 19.8 KB behind it (120 MB in all), while four
      // clients' result slots hold set 1's share: what each reads on is bounded by its part,
      // the answers that a pass makes for it count in that part as they are made, and the
      // server's peak stays under README's bound while both sets are served.
      constexpr int kOwing = 300;
      for (int i = 0; i < kOwing; ++i) testsupport::SaveUser(*admin_, "o" + std::to_string(i), "001", "D1", "");
      std::vector<std::unique_ptr<SessionClient>> owing(kOwing);
      std::atomic<int> next{0};
      std::vector<std::thread> logins;
      for (int t = 0; t < 8; ++t) {
        logins.emplace_back([&] {
          for (int i = next++; i < kOwing; i = next++) owing[static_cast<size_t>(i)] = Quick("o" + std::to_string(i));
        });
      }
      for (std::thread& t : logins) t.join();
      for (auto& client : owing) ASSERT_TRUE(client) << server_.Output();
      std::vector<std::unique_ptr<SessionClient>> holders;
      for (int n = 1; n <= 4; ++n) {
        holders.push_back(Reader(n));
        ASSERT_TRUE(holders.back());
        const std::string sql = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 240) "
                                "SELECT 'K' || x AS DistCode, 'n' AS DistName, " + Text(kWide) + " AS Memo FROM c";
        ASSERT_TRUE(holders.back()->SendMessage(ParameterRequest("S1", "Select", "DistrictCode", sql, "1"), 'X'));
        Ask(*holders.back(), ParameterRequest("S1", "Count", "", "", "1"));
      }
      // Reads by key of a row of 16 KB, served by the set's thread's passes (no reader).
      ASSERT_NO_FATAL_FAILURE(Districts("W", 1, kWide));
      std::string pile;
      for (int i = 0; i < 9; ++i) pile += owing.front()->MessageFrame(DistrictRead("W1"), 'X');
      CMessageRecord padded = DistrictRead("W1");
      padded.sendroute = std::string(19800, 'p');
      for (int i = 0; i < 20; ++i) pile += owing.front()->MessageFrame(padded, 'X');
      // What each connection takes without waiting, round after round until none takes more.
      std::vector<size_t> sent(kOwing, 0);
      for (bool took = true; took;) {
        took = false;
        for (int i = 0; i < kOwing; ++i) {
          size_t& at = sent[static_cast<size_t>(i)];
          if (at == pile.size()) continue;
          const long n = owing[static_cast<size_t>(i)]->SendNow(std::string_view(pile).substr(at));
          ASSERT_GE(n, 0) << i << "\n" << server_.Output();
          at += static_cast<size_t>(n);
          took = took || n > 0;
        }
      }
      ASSERT_NO_FATAL_FAILURE(SetTwoServed("S2G"));
      ASSERT_NO_FATAL_FAILURE(SetOneServed("S1G"));
      PeakBounded(kOwing + 5);
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetMemoryTest,
    ::testing::Values(MemoryCase{"UnreadSyncs_Sqlite", What::UnreadSyncs, Kind::Sqlite},
                      MemoryCase{"UnreadSyncs_Postgres", What::UnreadSyncs, Kind::Postgres},
                      MemoryCase{"UntakenCursorAnswers", What::UntakenCursorAnswers, Kind::Sqlite},
                      MemoryCase{"PiledRequests", What::PiledRequests, Kind::Sqlite},
                      MemoryCase{"UnreadInstantMessages", What::UnreadInstantMessages, Kind::Sqlite},
                      MemoryCase{"UnreadBulkSends", What::UnreadBulkSends, Kind::Sqlite},
                      MemoryCase{"ShortRowsAfterALongOne_Sqlite", What::ShortRowsAfterALongOne, Kind::Sqlite},
                      MemoryCase{"ShortRowsAfterALongOne_Postgres", What::ShortRowsAfterALongOne, Kind::Postgres},
                      MemoryCase{"OwingConnectionsPileRequests", What::OwingConnectionsPileRequests, Kind::Sqlite, 8, 0}),
    [](const ::testing::TestParamInfo<MemoryCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// "ResultMemoryLimit" 1 and "TotalResultMemoryLimit" 16 (a share of 8 MiB for each of two
// sets): eleven clients of set 1 hold result slots, one more takes none of its cursor
// answers, so that set 1's share is spent and held. Only that one waits: the reads by key,
// a login and a listing of the set's other clients are served meanwhile, each within 2 s
// (a second more for a loaded machine), before the one that takes nothing is closed; the
// listing keeps what the spent share leaves it, as a listing at the share does.
TEST(SetShare, AClientThatTakesNothingHoldsUpOnlyItself) {
  ServerProcess server;
  ASSERT_TRUE(server.Start(ServerProcess::Config(2) + "ReadThreads 2\nResultMemoryLimit 1\nTotalResultMemoryLimit 16\n"))
      << server.Output();
  auto admin = testsupport::LoggedIn(server.port(), AdminLogin(1));
  ASSERT_TRUE(admin);
  for (int i = 1; i <= 14; ++i) testsupport::SaveUser(*admin, "u" + std::to_string(i));
  ASSERT_EQ(Ask(*admin, DistrictSave("K1", "n")).dest, "Y");
  const std::string wide = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 80) "
                           "SELECT 'K' || x AS DistCode, 'n' AS DistName, hex(zeroblob(8000)) AS Memo FROM c";
  std::vector<std::unique_ptr<SessionClient>> holders;
  for (int n = 1; n <= 11; ++n) {
    holders.push_back(testsupport::LoggedIn(server.port(), UserLogin("u" + std::to_string(n))));
    ASSERT_TRUE(holders.back());
    ASSERT_TRUE(holders.back()->SendMessage(ParameterRequest("S1", "Select", "DistrictCode", wide, "1"), 'X'));
    Ask(*holders.back(), ParameterRequest("S1", "Count", "", "", "1"));
  }
  // Logged in before the share is held: a login, which synchronises, waits while it is.
  auto reader = testsupport::LoggedIn(server.port(), UserLogin("u13"));
  ASSERT_TRUE(reader);
  auto taker = testsupport::LoggedIn(server.port(), UserLogin("u12"));
  ASSERT_TRUE(taker);
  ASSERT_TRUE(taker->SendMessage(ParameterRequest("S1", "Select", "DistrictCode", wide, "1"), 'X'));
  Ask(*taker, ParameterRequest("S1", "Count", "", "", "1"));
  for (int i = 0; i < 2000; ++i) ASSERT_TRUE(taker->SendMessage(ParameterRequest("S1", "First", "", "", "1"), 'X'));

  for (int i = 0; i < 20; ++i) EXPECT_EQ(Ask(*reader, DistrictRead("K1")).dest, "Y") << i;
  const auto within = std::chrono::seconds(3) * testsupport::TimeScale();
  auto start = std::chrono::steady_clock::now();
  auto comer = testsupport::LoggedIn(server.port(), UserLogin("u14"));
  ASSERT_TRUE(comer);
  EXPECT_LT(std::chrono::steady_clock::now() - start, within) << "the login";
  start = std::chrono::steady_clock::now();
  ASSERT_TRUE(reader->SendMessage(ParameterRequest("S1", "Select", "DistrictCode", "SELECT * FROM DistrictCode", "2"), 'X'));
  // Answered at once, with what the spent share leaves it (its rows stop at the share).
  const std::string rows = Ask(*reader, ParameterRequest("S1", "Count", "", "", "2")).dest;
  EXPECT_TRUE(rows == "0" || rows == "1") << rows;
  EXPECT_LT(std::chrono::steady_clock::now() - start, within) << "the listing";
  EXPECT_EQ(server.Output().find(kPartLine), std::string::npos) << server.Output();
  EXPECT_TRUE(server.WaitForOutput(kPartLine)) << server.Output();
  EXPECT_EQ(Ask(*reader, DistrictRead("K1")).dest, "Y");
}

}  // namespace
