// The real server binary on loopback with two SQLite account sets and low bounds
// ("ResultMemoryLimit" 4, "TotalResultMemoryLimit" 32): what other clients send one client
// is bounded by that client's part. Senders of set 1 pour instant messages of 18 KB on one
// receiver, which reads at 1 MB/s or not at all, of set 1 or of set 2: the server's peak
// stays under README's bound, the receiver is kept (it reads on and gets the messages it
// took), a message that finds no room in its part is answered "N", and a client of each set
// logs in, saves and reads back within 2 s all the while.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/e2e_helpers.h"
#include "tests/support/record_message.h"
#include "tests/support/time_scale.h"

namespace {

using testsupport::AdminLogin;
using testsupport::Ask;
using testsupport::DistrictRead;
using testsupport::DistrictSave;
using testsupport::kMemoryMeasured;
using testsupport::PeakMemory;
using testsupport::ServerProcess;
using testsupport::SessionClient;
using testsupport::UserLogin;

constexpr long long kMiB = 1024 * 1024;
constexpr long long kConnectionMiB = 4;
constexpr long long kTotalMiB = 32;
constexpr long long kShareMiB = kTotalMiB / 2;
constexpr long long kSqliteMiB = 128;
// README's bound of what one set's clients make the server hold (its share, 0.3 MiB a
// connection, one pass's answers, one Select's allowance, its share of SQLite's bound),
// with what the server's resident memory holds beside it (as in set_memory_e2e_test.cpp).
long long SetBound(int connections) {
  return (kShareMiB + 20 + 2 * kConnectionMiB + kSqliteMiB / 2 + 48) * kMiB + connections * 3 * kMiB / 10;
}
constexpr int kText = 18000;  // an instant message's content
constexpr int kSenders = 8;
constexpr int kInFlight = 8;  // messages each sender sends before it reads their answers
// How long the senders pour: long enough for what they send to pass the bound many times.
constexpr auto kFlood = std::chrono::seconds(8);

struct FloodCase {
  const char* name;
  int receiver_set;    // the account set of the receiver
  long bytes_per_sec;  // how fast the receiver reads; 0: not at all
};

void PrintTo(const FloodCase& c, std::ostream* os) { *os << c.name; }

class OthersMessagesTest : public ::testing::TestWithParam<FloodCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start(ServerProcess::Config(2) + "ReadThreads 2\nResultMemoryLimit " +
                              std::to_string(kConnectionMiB) + "\nTotalResultMemoryLimit " +
                              std::to_string(kTotalMiB) + "\nSqliteMemoryLimit " + std::to_string(kSqliteMiB) + "\n"))
        << server_.Output();
    for (int set : {1, 2}) {
      admins_.push_back(testsupport::LoggedIn(server_.port(), AdminLogin(set)));
      ASSERT_TRUE(admins_.back());
    }
    for (int i = 1; i <= kSenders; ++i) testsupport::SaveUser(*admins_[0], "s" + std::to_string(i));
    testsupport::SaveUser(*admins_[static_cast<size_t>(GetParam().receiver_set - 1)], "vv", "009");
    start_peak_ = PeakMemory(server_.pid());
  }

  // A client of `set` logs in, saves and reads back what it saved; how long that took.
  std::chrono::steady_clock::duration Watch(int set, int round) {
    const auto start = std::chrono::steady_clock::now();
    auto client = testsupport::LoggedIn(server_.port(), AdminLogin(set));
    EXPECT_TRUE(client) << server_.Output();
    if (!client) return std::chrono::hours(1);
    const std::string code = "W" + std::to_string(set) + "-" + std::to_string(round);
    EXPECT_EQ(Ask(*client, DistrictSave(code, "n")).dest, "Y");
    EXPECT_EQ(Ask(*client, DistrictRead(code)).dest, "Y");
    return std::chrono::steady_clock::now() - start;
  }

  ServerProcess server_;
  std::vector<std::unique_ptr<SessionClient>> admins_;
  long long start_peak_ = 0;
};

TEST_P(OthersMessagesTest, AFloodOfInstantMessagesStaysInTheReceiversPart) {
  const FloodCase& c = GetParam();
  // The receiver takes little into its socket, as a slow link's window would.
  auto receiver = std::make_unique<SessionClient>();
  receiver->SetReceiveBuffer(64 * 1024);
  ASSERT_TRUE(receiver->Connect(server_.port()));
  ASSERT_EQ(receiver->Login(UserLogin("vv", "009", "0", c.receiver_set)).substr(0, 1), "Y");

  std::atomic<bool> pouring{true};
  std::atomic<long> taken{0};
  std::atomic<long> refused{0};
  std::atomic<long> received{0};
  std::atomic<bool> receiver_served{false};
  std::vector<std::thread> senders;
  for (int i = 1; i <= kSenders; ++i) {
    senders.emplace_back([&, i] {
      testsupport::SendMessagesWhile(server_.port(), "s" + std::to_string(i), "vv", kText, kInFlight, pouring, taken,
                                     refused);
    });
  }
  // At the case's rate while the senders pour (the pace of its link).
  std::thread reading([&] {
    const auto start = std::chrono::steady_clock::now();
    long long bytes = 0;
    CMessageRecord m;
    while (pouring && c.bytes_per_sec > 0) {
      if (!receiver->Next(m)) return;
      if (m.msgtype == "IM") ++received;
      bytes += m.msgtype == "IM" ? kText + 200 : 300;
      std::this_thread::sleep_until(start + std::chrono::microseconds(bytes * 1000000 / c.bytes_per_sec));
    }
  });

  // Both sets are served within 2 s (a second more for a loaded machine) while they pour.
  const auto end = std::chrono::steady_clock::now() + kFlood;
  std::chrono::steady_clock::duration slowest[2] = {};
  for (int round = 0; std::chrono::steady_clock::now() < end; ++round) {
    for (int set : {1, 2}) slowest[set - 1] = std::max(slowest[set - 1], Watch(set, round));
  }
  pouring = false;
  for (std::thread& sender : senders) sender.join();
  reading.join();
  // A read by key is answered (the instant messages waiting do not hold it up), and the
  // messages it took reach it.
  CMessageRecord reply;
  receiver->changes.clear();
  receiver_served = receiver->Request(DistrictRead("none"), reply);
  for (const CMessageRecord& m : receiver->changes) received += m.msgtype == "IM" ? 1 : 0;
  for (CMessageRecord m; receiver_served && received < taken.load();) {
    if (!receiver->Next(m)) break;
    received += m.msgtype == "IM" ? 1 : 0;
  }
  for (int set : {1, 2}) {
    EXPECT_LT(slowest[set - 1], std::chrono::seconds(3) * testsupport::TimeScale()) << "set " << set;
  }

  // The receiver was kept and got what it took; what found no room was answered "N".
  EXPECT_TRUE(receiver_served) << server_.Output();
  EXPECT_GT(taken.load(), 0);
  EXPECT_GT(refused.load(), 0);
  EXPECT_EQ(server_.Output().find("of vv closed"), std::string::npos) << server_.Output();
  // Every message answered "Y" reached it.
  EXPECT_EQ(received.load(), taken.load());
  if (kMemoryMeasured) {
    const long long grown = PeakMemory(server_.pid()) - start_peak_;
    EXPECT_LT(grown, SetBound(kSenders + 4)) << "the server's peak grew by " << grown / kMiB << " MiB";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, OthersMessagesTest,
                         ::testing::Values(FloodCase{"SlowReaderOfItsSet", 1, 1000000},
                                           FloodCase{"SlowReaderOfTheOtherSet", 2, 1000000},
                                           FloodCase{"ReaderOfNothing", 1, 0}),
                         [](const ::testing::TestParamInfo<FloodCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

using testsupport::LoggedIn;

// What the log says of a receiver closed for the changes waiting for it.
const std::string kChangesLine = "closed: the changes that other clients made";

// "ResultMemoryLimit" 1: two writers of set 1 save without pause while four receivers take
// their change messages at 20 KB/s. The changes waiting for each receiver are bounded by
// its part: once they pass it the receiver is closed, saying so; the writers and a client
// of each set are served within 2 s all the while.
TEST(OthersChanges, AReceiverSlowerThanTheChangesIsClosedAtItsPart) {
  // The writers must outpace the receivers' reading: a sanitized server saves too slowly.
  if (testsupport::kSanitized) GTEST_SKIP() << "a sanitized server's saves do not outpace the receivers";
  ServerProcess server;
  ASSERT_TRUE(server.Start(ServerProcess::Config(2) + "ResultMemoryLimit 1\nTotalResultMemoryLimit 32\n"))
      << server.Output();
  auto admin = LoggedIn(server.port(), AdminLogin(1));
  ASSERT_TRUE(admin);
  constexpr int kReceivers = 4;
  for (int i = 1; i <= kReceivers; ++i) testsupport::SaveUser(*admin, "r" + std::to_string(i));
  for (int i = 1; i <= 2; ++i) testsupport::SaveUser(*admin, "w" + std::to_string(i));
  admin.reset();
  const long long start_peak = PeakMemory(server.pid());

  std::atomic<bool> pouring{true};
  std::atomic<int> closed{0};
  std::vector<std::thread> threads;
  for (int i = 1; i <= kReceivers; ++i) {
    threads.emplace_back([&, i] {
      auto receiver = std::make_unique<SessionClient>();
      receiver->SetReceiveBuffer(16 * 1024);
      ASSERT_TRUE(receiver->Connect(server.port()));
      ASSERT_EQ(receiver->Login(UserLogin("r" + std::to_string(i))).substr(0, 1), "Y");
      const auto start = std::chrono::steady_clock::now();
      long long bytes = 0;
      for (CMessageRecord m; pouring;) {
        if (!receiver->Next(m)) {
          ++closed;
          return;
        }
        bytes += 300;
        std::this_thread::sleep_until(start + std::chrono::microseconds(bytes * 1000000 / 20000));
      }
      // What was in flight before its close, then the close.
      if (receiver->WaitForClose()) ++closed;
    });
  }
  std::atomic<long> saves{0};
  for (int i = 1; i <= 2; ++i) {
    threads.emplace_back([&, i] {
      testsupport::SaveDistrictsWhile(server.port(), "w" + std::to_string(i), kInFlight, pouring, saves);
    });
  }

  // Until every receiver has been closed (the writers outpace 20 KB/s many times), both
  // sets served within 2 s (a second more for a loaded machine) meanwhile.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(40) * testsupport::TimeScale();
  std::chrono::steady_clock::duration slowest = {};
  auto count = [&] {
    const std::string out = server.Output();
    int n = 0;
    for (size_t at = out.find(kChangesLine); at != std::string::npos; at = out.find(kChangesLine, at + 1)) ++n;
    return n;
  };
  for (int round = 0; count() < kReceivers && std::chrono::steady_clock::now() < limit; ++round) {
    for (int set : {1, 2}) {
      const auto start = std::chrono::steady_clock::now();
      auto client = LoggedIn(server.port(), AdminLogin(set));
      ASSERT_TRUE(client) << server.Output();
      const std::string code = "W" + std::to_string(set) + "-" + std::to_string(round);
      EXPECT_EQ(Ask(*client, DistrictSave(code, "n")).dest, "Y");
      EXPECT_EQ(Ask(*client, DistrictRead(code)).dest, "Y");
      slowest = std::max(slowest, std::chrono::steady_clock::now() - start);
    }
  }
  pouring = false;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(count(), kReceivers) << saves.load() << " saves\n" << server.Output();
  EXPECT_EQ(closed.load(), kReceivers);
  EXPECT_LT(slowest, std::chrono::seconds(3) * testsupport::TimeScale());
  if (kMemoryMeasured) {
    const long long grown = PeakMemory(server.pid()) - start_peak;
    EXPECT_LT(grown, SetBound(kReceivers + 4)) << "the server's peak grew by " << grown / kMiB << " MiB";
  }
}

}  // namespace
