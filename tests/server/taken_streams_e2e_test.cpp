// The real server binary on loopback with two SQLite account sets and low bounds
// ("ResultMemoryLimit" 1, "TotalResultMemoryLimit" 64): a client that takes what it is sent
// is served to its end, whatever others send it meanwhile. A login's synchronisation or a
// download read at a slow link's pace while two writers save without pause (their change
// messages wait behind the stream, past the client's part) ends, and the client's read
// behind it is answered; a client that reads the instant messages that others pour on it
// gets its own saves and reads answered all the while, as does one that reads the change
// messages of a writer's rows slower than its part per 2 s, its copy of the rows right.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tables/partners/DistrictCode.h"
#include "tables/system/Admin.h"
#include "tests/support/e2e_helpers.h"
#include "tests/support/record_message.h"
#include "tests/support/time_scale.h"

namespace {

using testsupport::AdminLogin;
using testsupport::Ask;
using testsupport::DistrictRead;
using testsupport::DistrictSave;
using testsupport::Frame;
using testsupport::kMemoryMeasured;
using testsupport::LoggedIn;
using testsupport::LoginMessage;
using testsupport::ParameterRequest;
using testsupport::PeakMemory;
using testsupport::ServerProcess;
using testsupport::SessionClient;
using testsupport::UserLogin;

constexpr long long kMiB = 1024 * 1024;
// README's bound of what one set's clients make the server hold (its share of 32 MiB, 0.3 MiB
// a connection, one pass's answers and one Select's allowance, its share of SQLite's bound of 128 MiB),
// with what the server's resident memory holds beside it (as in set_memory_e2e_test.cpp).
long long SetBound(int connections) { return (32 + 20 + 2 + 64 + 48) * kMiB + connections * 3 * kMiB / 10; }

std::string Bounds() {
  return ServerProcess::Config(2) + "ReadThreads 2\nResultMemoryLimit 1\nTotalResultMemoryLimit 64\nSqliteMemoryLimit 128\n";
}

enum class Stream { Synchronisation, Download };

struct StreamCase {
  const char* name;
  Stream stream;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class StreamBesideChangesTest : public ::testing::TestWithParam<StreamCase> {};

constexpr int kRows = 500;                 // of 16 KB: 8 MB of synchronisation
constexpr long kFileBytes = 8 * kMiB;      // the download's
constexpr long kPace = 2 * 1000 * 1000;    // the stream's pace: 4 s of it
constexpr int kInFlight = 8;               // saves each writer sends before it reads their answers

TEST_P(StreamBesideChangesTest, AClientThatTakesItsStreamGetsItToItsEnd) {
  const StreamCase& c = GetParam();
  ServerProcess server;
  ASSERT_TRUE(server.Start(Bounds())) << server.Output();
  {
    auto admin = LoggedIn(server.port(), AdminLogin(1));
    ASSERT_TRUE(admin);
    for (const char* user : {"u1", "w1", "w2"}) testsupport::SaveUser(*admin, user);
    if (c.stream == Stream::Synchronisation) {
      const std::string sql = "INSERT INTO DistrictCode (DistCode, CompCode, DistName, Memo, updatetime) "
                              "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
                              std::to_string(kRows) +
                              ") SELECT 'S' || x, '001', 'n', hex(zeroblob(8000)), '20260101-00:00:00' FROM c";
      ASSERT_EQ(Ask(*admin, ParameterRequest("E1", "ExecuteSQL", sql)).dest, "Y");
    } else {
      std::ofstream file(server.dir() + "/file/big.bin", std::ios::binary);
      file << std::string(static_cast<size_t>(kFileBytes), 'f');
    }
  }
  const long long start_peak = PeakMemory(server.pid());

  SessionClient client;
  client.SetReceiveBuffer(64 * 1024);
  ASSERT_TRUE(client.Connect(server.port()));
  if (c.stream == Stream::Download) {
    // Logged in first (its own synchronisation is small), then the download.
    ASSERT_EQ(client.Login(UserLogin("u1")).substr(0, 1), "Y");
  }

  // Two writers save without pause: each save sends the client a change message.
  std::atomic<bool> pouring{true};
  std::atomic<long> saves{0};
  std::atomic<int> started{0};
  std::vector<std::thread> writers;
  for (int i = 1; i <= 2; ++i) {
    writers.emplace_back([&, i] {
      testsupport::SaveDistrictsWhile(server.port(), "w" + std::to_string(i), kInFlight, pouring, saves, &started);
    });
  }
  // The stream begins once both write (their rows are what the client reads after it).
  for (int i = 0; started < 2 && i < 6000 * testsupport::TimeScale(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (started < 2) {
    pouring = false;
    for (std::thread& writer : writers) writer.join();
    FAIL() << "the writers did not begin\n" << server.Output();
  }

  // The stream at its pace, as a slow link takes it; the change messages that come on the
  // way are taken too.
  const auto start = std::chrono::steady_clock::now();
  long long bytes = 0;
  long taken = 0;
  if (c.stream == Stream::Synchronisation) {
    ASSERT_TRUE(client.SendMessage(LoginMessage(UserLogin("u1")), 'X'));
    for (bool end = false; !end;) {
      CMessageRecord m;
      ASSERT_TRUE(client.Next(m)) << taken << " rows, " << saves.load() << " saves\n" << server.Output();
      // Its rows of 16 KB; the writers' change messages are short.
      const bool row = m.msgtype == "10" && m.socketmsg.size() > 16000;
      taken += row ? 1 : 0;
      CAdminRecord answer;
      answer.FromText(m);
      end = m.msgtype == "AD" && answer.text == "END";
      bytes += row ? 16200 : 300;
      std::this_thread::sleep_until(start + std::chrono::microseconds(bytes * 1000000 / kPace));
    }
    EXPECT_GE(taken, kRows);
  } else {
    ASSERT_TRUE(client.SendFrame('K', "big.bin"));
    Frame opened;
    ASSERT_TRUE(client.NextFrame("L", opened));
    ASSERT_EQ(opened.payload, "Y");
    ASSERT_TRUE(client.SendFrame('Q', ""));
    for (bool end = false; !end;) {
      Frame f;
      ASSERT_TRUE(client.NextFrame("MP", f)) << taken << " bytes, " << saves.load() << " saves\n" << server.Output();
      end = f.letter == 'P';
      taken += f.letter == 'M' ? static_cast<long>(f.payload.size()) : 0;
      bytes += static_cast<long long>(f.payload.size()) + 8;
      std::this_thread::sleep_until(start + std::chrono::microseconds(bytes * 1000000 / kPace));
    }
    EXPECT_EQ(taken, kFileBytes);
  }
  // Behind the stream, what waited for it, then its own read, while the writers go on.
  CMessageRecord reply;
  ASSERT_TRUE(client.Request(DistrictRead("w1-0-0"), reply)) << saves.load() << " saves\n" << server.Output();
  EXPECT_EQ(reply.dest, "Y");
  pouring = false;
  for (std::thread& writer : writers) writer.join();
  ASSERT_TRUE(client.Request(DistrictRead("w2-0-0"), reply)) << server.Output();
  EXPECT_EQ(reply.dest, "Y");
  EXPECT_EQ(server.Output().find("of u1 closed"), std::string::npos) << server.Output();
  if (kMemoryMeasured) {
    const long long grown = PeakMemory(server.pid()) - start_peak;
    EXPECT_LT(grown, SetBound(4)) << "the server's peak grew by " << grown / kMiB << " MiB";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamBesideChangesTest,
                         ::testing::Values(StreamCase{"Synchronisation", Stream::Synchronisation},
                                           StreamCase{"Download", Stream::Download}),
                         [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Eight senders pour instant messages of 18 KB on one receiver, of their set or of the
// other, which reads all it is sent at 1 MB/s (a slow link) and saves and reads back a row of
// its own again and again: each of its requests is answered within its "RequestTimeLimit"
// (5 s), however fast the messages come.
struct ReceiverCase {
  const char* name;
  int receiver_set;
};

void PrintTo(const ReceiverCase& c, std::ostream* os) { *os << c.name; }

class ReceiverBesideAFloodTest : public ::testing::TestWithParam<ReceiverCase> {};

constexpr int kSenders = 8;
constexpr int kText = 18000;
constexpr int kRounds = 5;
constexpr long kReceiverPace = 1000 * 1000;

TEST_P(ReceiverBesideAFloodTest, ItsOwnRequestsAreAnswered) {
  const ReceiverCase& c = GetParam();
  ServerProcess server;
  ASSERT_TRUE(server.Start(Bounds() + "RequestTimeLimit 5\n")) << server.Output();
  {
    std::vector<std::unique_ptr<SessionClient>> admins;
    for (int set : {1, 2}) {
      admins.push_back(LoggedIn(server.port(), AdminLogin(set)));
      ASSERT_TRUE(admins.back());
    }
    for (int i = 1; i <= kSenders; ++i) testsupport::SaveUser(*admins[0], "s" + std::to_string(i));
    testsupport::SaveUser(*admins[static_cast<size_t>(c.receiver_set - 1)], "vv", "009");
  }
  const long long start_peak = PeakMemory(server.pid());
  SessionClient receiver;
  receiver.SetReceiveBuffer(64 * 1024);
  ASSERT_TRUE(receiver.Connect(server.port()));
  ASSERT_EQ(receiver.Login(UserLogin("vv", "009", "0", c.receiver_set)).substr(0, 1), "Y");

  std::atomic<bool> pouring{true};
  std::atomic<long> sent{0};
  std::atomic<long> unsent{0};
  std::vector<std::thread> senders;
  for (int i = 1; i <= kSenders; ++i) {
    senders.emplace_back([&, i] {
      testsupport::SendMessagesWhile(server.port(), "s" + std::to_string(i), "vv", kText, kInFlight, pouring, sent,
                                     unsent);
    });
  }
  // Its save and its read in turn, each answer waited for while the messages before it are
  // read at the receiver's pace.
  const auto start = std::chrono::steady_clock::now();
  long long bytes = 0;
  long messages = 0;
  std::vector<std::string> answers;
  // Every request is answered within its limit and the 3 s of grace after it (README,
  // "Time limits"): one that is not has waited past its deadline, whatever it answers.
  const auto deadline = std::chrono::seconds(5 + 3) * testsupport::TimeScale();
  auto answer = [&](const std::string& code) {
    const auto asked = std::chrono::steady_clock::now();
    for (CMessageRecord m;;) {
      if (std::chrono::steady_clock::now() - asked > deadline) return std::string("<past its deadline>");
      if (!receiver.Next(m)) return std::string("<closed>");
      const bool im = m.msgtype == "IM" && m.msgcode == "TS";
      messages += im ? 1 : 0;
      bytes += im ? kText + 200 : 300;
      std::this_thread::sleep_until(start + std::chrono::microseconds(bytes * 1000000 / kReceiverPace));
      if (m.msgcode == "TS") continue;
      return m.msgcode == code ? m.dest : m.msgtype + " " + m.msgcode;
    }
  };
  // The flood has begun: its first message has come.
  for (CMessageRecord m; m.msgtype != "IM";) ASSERT_TRUE(receiver.Next(m)) << server.Output();
  for (int round = 0; round < kRounds; ++round) {
    const std::string code = "V" + std::to_string(round);
    ASSERT_TRUE(receiver.SendMessage(DistrictSave(code, "n"), 'X')) << server.Output();
    answers.push_back(answer("W2"));
    ASSERT_TRUE(receiver.SendMessage(DistrictRead(code), 'X')) << server.Output();
    answers.push_back(answer("R2"));
  }
  pouring = false;
  for (std::thread& sender : senders) sender.join();
  EXPECT_EQ(answers, std::vector<std::string>(2 * kRounds, "Y")) << messages << " messages\n" << server.Output();
  EXPECT_GT(messages, 0);
  EXPECT_GT(sent.load(), 0);
  EXPECT_EQ(server.Output().find("of vv closed"), std::string::npos) << server.Output();
  if (kMemoryMeasured) {
    const long long grown = PeakMemory(server.pid()) - start_peak;
    EXPECT_LT(grown, SetBound(kSenders + 2)) << "the server's peak grew by " << grown / kMiB << " MiB";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReceiverBesideAFloodTest,
                         ::testing::Values(ReceiverCase{"OfItsSet", 1}, ReceiverCase{"OfTheOtherSet", 2}),
                         [](const ::testing::TestParamInfo<ReceiverCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

namespace {

// A writer saves district codes without pause, each save a new version of its row (the
// version stands in its name), then a burst of them that a slow receiver takes many seconds
// to read (within its part), then slowly again. The receiver reads all it is sent at 25 KB/s,
// keeping a copy of the rows from its synchronisation, the change messages and its own
// reads, while it saves a row of its own and reads one of the writer's in turn: each
// request is answered within its "RequestTimeLimit" (5 s) and grace, the connection stays
// open, no row of its copy ever goes back to an older version, and at the end each row is
// as stored.
constexpr int kBurst = 1800;             // changes of about 170 bytes: 0.3 MB, 12 s of reading
constexpr long kChangesPace = 25 * 1000;

CMessageRecord VersionSave(const std::string& code, long version) {
  CDistrictCodeRecord r;
  r.DistCode = code;
  r.CompCode = "001";
  r.DistName = "n" + std::to_string(version);
  r.Memo = std::string(90, 'm');
  return testsupport::RecordMessage(r, "10", "W1");
}

long VersionOf(const CDistrictCodeRecord& r) {
  return r.DistName.size() > 1 && r.DistName[0] == 'n' ? std::stol(r.DistName.substr(1)) : -1;
}

TEST(ReceiverBesideChangesTest, ItsOwnRequestsAreAnsweredAndItsCopyStaysRight) {
  ServerProcess server;
  ASSERT_TRUE(server.Start(Bounds() + "RequestTimeLimit 5\n")) << server.Output();
  {
    auto admin = LoggedIn(server.port(), AdminLogin(1));
    ASSERT_TRUE(admin);
    for (const char* user : {"rr", "w1"}) testsupport::SaveUser(*admin, user);
  }
  const long long start_peak = PeakMemory(server.pid());

  std::atomic<bool> pouring{true};
  std::atomic<bool> burst{false};
  std::atomic<bool> burst_sent{false};
  std::atomic<long> versions{0};
  std::thread writer([&] {
    auto client = LoggedIn(server.port(), UserLogin("w1"));
    ASSERT_TRUE(client);
    auto save = [&](int in_flight, int first) {
      for (int k = 0; k < in_flight; ++k) {
        ASSERT_TRUE(client->SendMessage(VersionSave("w-" + std::to_string((first + k) % kBurst), ++versions), 'X'));
      }
      for (int k = 0; k < in_flight; ++k) {
        CMessageRecord answer;
        ASSERT_TRUE(testsupport::NextAnswer(*client, answer));
        EXPECT_EQ(answer.dest, "Y");
      }
      client->changes.clear();
    };
    for (int n = 0; pouring; ++n) {
      if (burst && !burst_sent) {
        for (int first = 0; first < kBurst; first += 8) save(8, first);
        burst_sent = true;
      }
      save(1, n);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });

  SessionClient receiver;
  receiver.SetReceiveBuffer(16 * 1024);
  ASSERT_TRUE(receiver.Connect(server.port()));
  // Its copy: each row's version, and how often a message took one back to an older one.
  std::map<std::string, long> copy;
  long older = 0;
  long changes = 0;
  auto apply = [&](const CMessageRecord& m) {
    CDistrictCodeRecord r;
    r.FromText(m);
    const long version = VersionOf(r);
    if (version < 0) return;
    long& kept = copy[r.DistCode];
    if (version < kept) ++older;
    kept = std::max(kept, version);
  };
  auto start = std::chrono::steady_clock::now();
  long long bytes = 0;
  bool paced = true;
  // The next message, read at the receiver's pace, its rows taken into the copy.
  auto next = [&](CMessageRecord& m) {
    if (!receiver.Next(m)) return false;
    if (m.msgtype == "10" || (m.msgtype == "WT2" && m.msgcode == "R2")) apply(m);
    changes += m.msgtype == "10" && m.msgcode == "TS" ? 1 : 0;
    bytes += static_cast<long long>(receiver.MessageFrame(m, 'X').size());
    if (paced) std::this_thread::sleep_until(start + std::chrono::microseconds(bytes * 1000000 / kChangesPace));
    return true;
  };
  ASSERT_TRUE(receiver.SendMessage(LoginMessage(UserLogin("rr")), 'X'));
  for (CMessageRecord m;;) {
    ASSERT_TRUE(next(m)) << server.Output();
    CAdminRecord answer;
    answer.FromText(m);
    if (m.msgtype == "AD" && answer.text == "END") break;
  }
  burst = true;
  for (int i = 0; !burst_sent && i < 6000 * testsupport::TimeScale(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(burst_sent) << server.Output();
  // Its pace from here: the burst waits for it.
  start = std::chrono::steady_clock::now();
  bytes = 0;

  const auto deadline = std::chrono::seconds(5 + 3) * testsupport::TimeScale();
  auto answer = [&](const std::string& code) {
    const auto asked = std::chrono::steady_clock::now();
    for (CMessageRecord m;;) {
      if (std::chrono::steady_clock::now() - asked > deadline) return std::string("<past its deadline>");
      if (!next(m)) return std::string("<closed>");
      if (m.msgcode == "TS") continue;
      return m.msgcode == code ? m.dest : m.msgtype + " " + m.msgcode;
    }
  };
  std::vector<std::string> answers;
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_TRUE(receiver.SendMessage(VersionSave("V" + std::to_string(round), 0), 'X')) << server.Output();
    answers.push_back(answer("W2"));
    ASSERT_TRUE(receiver.SendMessage(DistrictRead("w-" + std::to_string(round * 7)), 'X')) << server.Output();
    answers.push_back(answer("R2"));
  }
  EXPECT_EQ(answers, std::vector<std::string>(2 * kRounds, "Y")) << changes << " changes\n" << server.Output();
  pouring = false;
  writer.join();
  // The rest at once: its own last save's change comes behind every change before it.
  paced = false;
  ASSERT_TRUE(receiver.SendMessage(VersionSave("Z", 1), 'X'));
  for (CMessageRecord m; copy.count("Z") == 0;) ASSERT_TRUE(next(m)) << server.Output();
  EXPECT_EQ(older, 0) << "messages that took a row of the copy back to an older version";
  EXPECT_GE(changes, kBurst);
  EXPECT_EQ(server.Output().find("of rr closed"), std::string::npos) << server.Output();
  if (kMemoryMeasured) {
    const long long grown = PeakMemory(server.pid()) - start_peak;
    EXPECT_LT(grown, SetBound(3)) << "the server's peak grew by " << grown / kMiB << " MiB";
  }
  // Each row of the writer's as stored.
  auto admin = LoggedIn(server.port(), AdminLogin(1));
  ASSERT_TRUE(admin);
  int differ = 0;
  for (int k = 0; k < kBurst; ++k) {
    const std::string code = "w-" + std::to_string(k);
    CMessageRecord reply;
    ASSERT_TRUE(admin->Request(DistrictRead(code), reply));
    CDistrictCodeRecord stored;
    stored.FromText(reply);
    differ += copy.count(code) == 0 || copy[code] != VersionOf(stored) ? 1 : 0;
  }
  EXPECT_EQ(differ, 0) << "rows of the copy that are not as stored";
}

}  // namespace
