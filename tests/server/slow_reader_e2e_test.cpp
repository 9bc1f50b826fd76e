// The real server binary on loopback: a client on a slow link, reading 100 KB/s into a
// small receive window, downloads a file and behind it takes answers that pass its part
// ("ResultMemoryLimit" 1) in a small reply window ("MessageBlock" 8). What it reads of the
// bytes in flight to it is its progress: it is never closed while it reads, and gets the
// whole file and every answer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "tables/system/Admin.h"
#include "tests/support/e2e_helpers.h"
#include "tests/support/time_scale.h"

namespace {

using testsupport::AdminLogin;
using testsupport::Frame;
using testsupport::ParameterRequest;
using testsupport::ServerProcess;
using testsupport::SessionClient;

// The configuration of `sets` account sets with a reply window of eight ("MessageBlock").
std::string SmallWindow(int sets) {
  std::string config = ServerProcess::Config(sets);
  const std::string window = "MessageBlock 1000";
  config.replace(config.find(window), window.size(), "MessageBlock 8");
  return config;
}

constexpr long kFileBytes = 1536 * 1024;
constexpr long kBytesPerSec = 100 * 1000;
constexpr int kAnswers = 100;  // of 16 KB each: past the part of 1 MiB

TEST(SlowReader, AClientThatReadsSlowlyIsServedToTheEnd) {
  ServerProcess server;
  ASSERT_TRUE(server.Start(SmallWindow(1) + "ResultMemoryLimit 1\n")) << server.Output();
  {
    std::ofstream file(server.dir() + "/file/big.bin", std::ios::binary);
    file << std::string(static_cast<size_t>(kFileBytes), 'f');
  }
  SessionClient client;
  client.SetReceiveBuffer(16 * 1024);
  ASSERT_TRUE(client.Connect(server.port()));
  ASSERT_EQ(client.Login(AdminLogin()).substr(0, 1), "Y");
  // One wide row in slot 1, whose cursor answers are 16 KB each.
  const std::string sql = "SELECT 'K1' AS DistCode, 'n' AS DistName, hex(zeroblob(8000)) AS Memo";
  ASSERT_TRUE(client.SendMessage(ParameterRequest("S1", "Select", "DistrictCode", sql, "1"), 'X'));
  CMessageRecord counted;
  ASSERT_TRUE(client.Request(ParameterRequest("S1", "Count", "", "", "1"), counted));
  ASSERT_EQ(counted.dest, "1");

  ASSERT_TRUE(client.SendFrame('K', "big.bin"));
  Frame opened;
  ASSERT_TRUE(client.NextFrame("L", opened));
  ASSERT_EQ(opened.payload, "Y");
  ASSERT_TRUE(client.SendFrame('Q', ""));
  for (int i = 0; i < kAnswers; ++i) {
    ASSERT_TRUE(client.SendMessage(ParameterRequest("S1", "First", "", "", "1"), 'X'));
  }

  // At 100 KB/s, the pace of its link: the file's pieces, then the answers.
  const auto start = std::chrono::steady_clock::now();
  long long bytes = 0;
  long file = 0;
  for (bool ended = false; !ended;) {
    Frame f;
    ASSERT_TRUE(client.NextFrame("MP", f)) << file << " bytes of the file\n" << server.Output();
    ended = f.letter == 'P';
    file += f.letter == 'M' ? static_cast<long>(f.payload.size()) : 0;
    bytes += static_cast<long long>(f.payload.size()) + 8;
    std::this_thread::sleep_until(start + std::chrono::microseconds(bytes * 1000000 / kBytesPerSec));
  }
  EXPECT_EQ(file, kFileBytes);
  int answers = 0;
  for (CMessageRecord m; answers < kAnswers;) {
    ASSERT_TRUE(client.Next(m)) << answers << " answers\n" << server.Output();
    if (m.msgcode == "TS") continue;
    ++answers;
    bytes += 16100;
    std::this_thread::sleep_until(start + std::chrono::microseconds(bytes * 1000000 / kBytesPerSec));
  }
  EXPECT_EQ(server.Output().find("closed"), std::string::npos) << server.Output();
}

}  // namespace

namespace {

using testsupport::Ask;
using testsupport::LoginMessage;
using testsupport::UserLogin;

// "ResultMemoryLimit" 4: a login's synchronisation of 4,016 rows of 16 KB (64 MB) to a
// client that reads 10 MB/s and answers every "RequestReturn" ends with its "END".
TEST(SlowReader, ASynchronisationReadAtItsClientsPaceEndsWithItsEnd) {
  ServerProcess server;
  ASSERT_TRUE(server.Start(ServerProcess::Config(1) + "ResultMemoryLimit 4\nTotalResultMemoryLimit 64\n"))
      << server.Output();
  auto admin = testsupport::LoggedIn(server.port(), AdminLogin());
  ASSERT_TRUE(admin);
  testsupport::SaveUser(*admin, "u1");
  constexpr int kRows = 4016;
  const std::string sql = "INSERT INTO DistrictCode (DistCode, CompCode, DistName, Memo, updatetime) "
                          "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
                          std::to_string(kRows) +
                          ") SELECT 'W' || x, '001', 'n', hex(zeroblob(8000)), '20260101-00:00:00' FROM c";
  ASSERT_EQ(Ask(*admin, ParameterRequest("E1", "ExecuteSQL", sql)).dest, "Y");

  SessionClient client;
  ASSERT_TRUE(client.Connect(server.port()));
  ASSERT_TRUE(client.SendMessage(LoginMessage(UserLogin("u1")), 'X'));
  constexpr long kPace = 10 * 1000 * 1000;
  const auto start = std::chrono::steady_clock::now();
  long long bytes = 0;
  int districts = 0;
  bool end = false;
  for (CMessageRecord m; !end;) {
    ASSERT_TRUE(client.Next(m)) << districts << " rows\n" << server.Output();
    districts += m.msgtype == "10" ? 1 : 0;
    CAdminRecord answer;
    answer.FromText(m);
    end = m.msgtype == "AD" && answer.text == "END";
    bytes += m.msgtype == "10" ? 16200 : 200;
    std::this_thread::sleep_until(start + std::chrono::microseconds(bytes * 1000000 / kPace));
  }
  EXPECT_EQ(districts, kRows);
  EXPECT_EQ(server.Output().find("closed"), std::string::npos) << server.Output();
}

}  // namespace

namespace {

// "ResultMemoryLimit" 1, "TotalResultMemoryLimit" 16 and a reply window of 8: eleven
// clients of set 1 hold result slots that spend its share. A client that sends 60 cursor
// requests of 16 KB answers at once and answers each window gets every answer: its
// "AnswerReturn", behind its requests, is read while its set's share is spent.
TEST(SlowReader, AClientThatAnswersItsWindowsIsHeardWhileItsSetsShareIsSpent) {
  ServerProcess server;
  ASSERT_TRUE(server.Start(SmallWindow(2) + "ReadThreads 2\nResultMemoryLimit 1\nTotalResultMemoryLimit 16\n"))
      << server.Output();
  auto admin = testsupport::LoggedIn(server.port(), AdminLogin(1));
  ASSERT_TRUE(admin);
  for (int i = 1; i <= 12; ++i) testsupport::SaveUser(*admin, "u" + std::to_string(i));
  const std::string wide = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 80) "
                           "SELECT 'K' || x AS DistCode, 'n' AS DistName, hex(zeroblob(8000)) AS Memo FROM c";
  auto client = testsupport::LoggedIn(server.port(), UserLogin("u12"));
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->SendMessage(ParameterRequest("S1", "Select", "DistrictCode", wide, "1"), 'X'));
  CMessageRecord counted;
  ASSERT_TRUE(client->Request(ParameterRequest("S1", "Count", "", "", "1"), counted));
  std::vector<std::unique_ptr<SessionClient>> holders;
  for (int n = 1; n <= 11; ++n) {
    holders.push_back(testsupport::LoggedIn(server.port(), UserLogin("u" + std::to_string(n))));
    ASSERT_TRUE(holders.back());
    ASSERT_TRUE(holders.back()->SendMessage(ParameterRequest("S1", "Select", "DistrictCode", wide, "1"), 'X'));
    Ask(*holders.back(), ParameterRequest("S1", "Count", "", "", "1"));
  }
  constexpr int kRequests = 60;
  for (int i = 0; i < kRequests; ++i) {
    ASSERT_TRUE(client->SendMessage(ParameterRequest("S1", i % 2 == 0 ? "First" : "Last", "", "", "1"), 'X'));
  }
  int answers = 0;
  for (CMessageRecord m; answers < kRequests;) {
    ASSERT_TRUE(client->Next(m)) << answers << " answers\n" << server.Output();
    if (m.msgcode != "TS") ++answers;
  }
  EXPECT_EQ(server.Output().find("of u12 closed"), std::string::npos) << server.Output();
}

}  // namespace

namespace {

// The same bounds: set 1's share spent by eleven clients' result slots. A client sends 40
// cursor requests padded to 19.8 KB each (792 KB, past the floor of its part while the share
// is spent) before it answers its window, as a client that queues its requests and reads its
// answers meanwhile: owing that answer, its requests are read on up to its part, and it gets
// every answer and is not closed, while a client beside it that takes nothing is closed at
// the part's limit.
TEST(SlowReader, AClientWhoseAnswerWaitsBehindItsRequestsIsNotClosed) {
  ServerProcess server;
  ASSERT_TRUE(server.Start(SmallWindow(2) + "ReadThreads 2\nResultMemoryLimit 1\nTotalResultMemoryLimit 16\n"))
      << server.Output();
  auto admin = testsupport::LoggedIn(server.port(), AdminLogin(1));
  ASSERT_TRUE(admin);
  for (int i = 1; i <= 13; ++i) testsupport::SaveUser(*admin, "u" + std::to_string(i));
  // A row of 16 KB, whose reads the client beside it takes none of.
  ASSERT_EQ(Ask(*admin, ParameterRequest("E1", "ExecuteSQL",
                                         "INSERT INTO DistrictCode (DistCode, CompCode, DistName, Memo, updatetime) "
                                         "SELECT 'W1', '001', 'n', hex(zeroblob(8000)), '20260101-00:00:00'"))
                .dest,
            "Y");
  const std::string wide = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 80) "
                           "SELECT 'K' || x AS DistCode, 'n' AS DistName, hex(zeroblob(8000)) AS Memo FROM c";
  // Logged in first: their logins' changes do not fill the first client's window.
  std::vector<std::unique_ptr<SessionClient>> holders;
  for (int n = 1; n <= 11; ++n) {
    holders.push_back(testsupport::LoggedIn(server.port(), UserLogin("u" + std::to_string(n))));
    ASSERT_TRUE(holders.back());
  }
  auto client = testsupport::LoggedIn(server.port(), UserLogin("u12"));
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->SendMessage(ParameterRequest("S1", "Select", "DistrictCode", wide, "1"), 'X'));
  // The rows that its part of 1 MiB holds: more than its requests read.
  ASSERT_GT(std::stoi(Ask(*client, ParameterRequest("S1", "Count", "", "", "1")).dest), 30);
  for (auto& holder : holders) {
    ASSERT_TRUE(holder->SendMessage(ParameterRequest("S1", "Select", "DistrictCode", wide, "1"), 'X'));
    Ask(*holder, ParameterRequest("S1", "Count", "", "", "1"));
  }
  // Beside it a client that takes none of its answers, its receive buffer small, so that the
  // bytes written to it stay in flight: closed at the part's limit.
  SessionClient taker;
  taker.SetReceiveBuffer(4096);
  ASSERT_TRUE(taker.Connect(server.port()));
  ASSERT_EQ(taker.Login(UserLogin("u13")).substr(0, 1), "Y");
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(taker.SendMessage(testsupport::DistrictRead("W1"), 'X'));
  // Nine answers of 16 KB fill its window of eight (with the replies it had since its last
  // answer); the padded requests queue behind them.
  constexpr int kPlain = 9;
  constexpr int kPadded = 40;
  std::string out;
  for (int i = 0; i < kPlain; ++i) out += client->MessageFrame(ParameterRequest("S1", "First", "", "", "1"), 'X');
  CMessageRecord padded = ParameterRequest("S1", "Next", "", "", "1");
  padded.sendroute = std::string(19800, 'p');
  for (int i = 0; i < kPadded; ++i) out += client->MessageFrame(padded, 'X');
  // Its answers read as they come, each window answered behind what it has sent: the first
  // answer behind requests that its part alone would not let the server read.
  int answers = 0;
  bool ended = false;
  std::thread reading([&] {
    while (answers < kPlain + kPadded) {
      Frame f;
      if (!client->ReceiveFrameSending(out, f)) {
        ended = true;
        return;
      }
      if (f.payload == "RequestReturn") {
        out += "++S00012AnswerReturn";
        continue;
      }
      CMessageRecord m;
      m.FromWireText(f.payload);
      if (m.msgcode != "TS") ++answers;
    }
  });
  EXPECT_TRUE(server.WaitForOutput("of u13 closed")) << server.Output();
  reading.join();
  EXPECT_FALSE(ended) << answers << " answers\n" << server.Output();
  EXPECT_EQ(answers, kPlain + kPadded);
  EXPECT_EQ(server.Output().find("of u12 closed"), std::string::npos) << server.Output();
}

// A client that owes its window's answer and sends reads whose answers pass its part (1 MiB),
// then a save behind them, and answers its window only after longer than a request's time
// (RequestTimeLimit 1: 4 s with the grace): its requests wait meanwhile for it, so the save,
// read while they waited, counts its deadline from when they are served again, and is stored.
TEST(SlowReader, ARequestReadWhileItsClientTakesNoAnswersCountsItsDeadlineFromItsService) {
  ServerProcess server;
  ASSERT_TRUE(server.Start(SmallWindow(1) + "ResultMemoryLimit 1\nRequestTimeLimit 1\n")) << server.Output();
  auto admin = testsupport::LoggedIn(server.port(), AdminLogin(1));
  ASSERT_TRUE(admin);
  testsupport::SaveUser(*admin, "u1");
  ASSERT_EQ(Ask(*admin, ParameterRequest("E1", "ExecuteSQL",
                                         "INSERT INTO DistrictCode (DistCode, CompCode, DistName, Memo, updatetime) "
                                         "SELECT 'W1', '001', 'n', hex(zeroblob(8000)), '20260101-00:00:00'"))
                .dest,
            "Y");
  auto client = testsupport::LoggedIn(server.port(), UserLogin("u1"));
  ASSERT_TRUE(client);
  constexpr int kReads = 100;  // of 16 KB each
  std::string out;
  for (int i = 0; i < kReads; ++i) out += client->MessageFrame(testsupport::DistrictRead("W1"), 'X');
  // Its window's first answers, up to the ask for its answer, which it leaves unanswered.
  for (;;) {
    Frame f;
    ASSERT_TRUE(client->ReceiveFrameSending(out, f)) << server.Output();
    if (f.payload == "RequestReturn") break;
  }
  ASSERT_TRUE(out.empty());
  // The save goes once the reads' answers have long passed the part (the server serves them
  // in milliseconds), and the window is answered longer than its deadline after it.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  ASSERT_TRUE(client->SendMessage(testsupport::DistrictSave("WS1", "kept"), 'X'));
  std::this_thread::sleep_for(std::chrono::milliseconds(4500));
  out = "++S00012AnswerReturn";
  CMessageRecord saved;
  for (;;) {
    Frame f;
    ASSERT_TRUE(client->ReceiveFrameSending(out, f)) << server.Output();
    if (f.payload == "RequestReturn") {
      out += "++S00012AnswerReturn";
      continue;
    }
    CMessageRecord m;
    m.FromWireText(f.payload);
    if (m.msgtype == "10" && m.msgcode == "W2") {  // the save's answer
      saved = m;
      break;
    }
  }
  EXPECT_EQ(saved.dest, "Y") << saved.reject;
  EXPECT_EQ(Ask(*admin, testsupport::DistrictRead("WS1")).dest, "Y");
}

}  // namespace

namespace {

// Clients that read nothing, their systems' receive buffers wide enough to take every reply
// that their windows let out, so that nothing stays in flight to them: each owes its
// window's answer and sends padded reads behind it without end, read by the server up to its
// part. Each is closed for its part all the same.
TEST(SlowReader, ClientsThatReadNothingWhileOwingAnAnswerAreClosed) {
  constexpr int kClients = 6;
  ServerProcess server;
  ASSERT_TRUE(server.Start(SmallWindow(1) + "ReadThreads 2\nResultMemoryLimit 1\nTotalResultMemoryLimit 64\n"))
      << server.Output();
  auto admin = testsupport::LoggedIn(server.port(), AdminLogin(1));
  ASSERT_TRUE(admin);
  for (int i = 1; i <= kClients; ++i) testsupport::SaveUser(*admin, "n" + std::to_string(i));
  ASSERT_EQ(Ask(*admin, ParameterRequest("E1", "ExecuteSQL",
                                         "INSERT INTO DistrictCode (DistCode, CompCode, DistName, Memo, updatetime) "
                                         "SELECT 'W1', '001', 'n', hex(zeroblob(4000)), '20260101-00:00:00'"))
                .dest,
            "Y");
  std::vector<std::unique_ptr<SessionClient>> clients;
  for (int i = 1; i <= kClients; ++i) {
    auto c = std::make_unique<SessionClient>();
    c->SetReceiveBuffer(1 << 20);
    ASSERT_TRUE(c->Connect(server.port()));
    ASSERT_EQ(c->Login(UserLogin("n" + std::to_string(i))).substr(0, 1), "Y");
    clients.push_back(std::move(c));
  }
  // Nine reads fill a window of eight; padded reads of 19.8 KB follow, as fast as each
  // connection takes them, until it is closed or the case ends.
  std::string head;
  for (int i = 0; i < 9; ++i) head += clients.front()->MessageFrame(testsupport::DistrictRead("W1"), 'X');
  CMessageRecord padded = testsupport::DistrictRead("W1");
  padded.sendroute = std::string(19800, 'p');
  const std::string one = clients.front()->MessageFrame(padded, 'X');
  std::atomic<bool> stop{false};
  std::vector<std::thread> senders;
  for (auto& c : clients) {
    senders.emplace_back([&stop, &head, &one, client = c.get()] {
      std::string out = head;
      while (!stop) {
        if (out.size() < one.size()) out += one;
        const long n = client->SendNow(out);
        if (n < 0) return;  // closed
        out.erase(0, static_cast<size_t>(n));
        // Its buffers full: it tries again a little later, as a client's loop would.
        if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  // The part's limit is 10 s, and the safety limit for a loaded machine.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20) + testsupport::TestClient::kSafetyLimit;
  for (int i = 1; i <= kClients; ++i) {
    const std::string line = "of n" + std::to_string(i) + " closed";
    while (server.Output().find(line) == std::string::npos && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_NE(server.Output().find(line), std::string::npos) << line << "\n" << server.Output();
  }
  stop = true;
  for (std::thread& t : senders) t.join();
}

}  // namespace
