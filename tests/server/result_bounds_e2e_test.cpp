// The real server binary on loopback, on an SQLite account set and on PostgreSQL through
// ODBC, with reader threads and with "ReadThreads 0": what the result slots of a "Select"
// hold is bounded in bytes, for one connection ("ResultMemoryLimit") and for all of them
// together ("TotalResultMemoryLimit"). A Select that reaches a bound keeps the rows that fit,
// as one past the 30,000-row cap does, and the log says why once; the query is read no
// further (on PostgreSQL through a cursor, a piece at a time), so that the server's memory
// stays below the bounds whatever the query gives; slots filled again or emptied, and
// connections that end, give their bytes back; a Select read in pieces is still stopped at
// "SqlTimeLimit", which counts to its last row. Meanwhile another client's login and save are
// answered and stored.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/text.h"
#include "tables/partners/DistrictCode.h"
#include "tests/support/e2e_helpers.h"
#include "tests/support/time_scale.h"

namespace {

using testdb::Kind;
using testsupport::AdminLogin;
using testsupport::kMemoryMeasured;
using testsupport::PeakMemory;
using testsupport::Ask;
using testsupport::DistrictRead;
using testsupport::DistrictSave;
using testsupport::kMemoryMeasured;
using testsupport::ParameterRequest;
using testsupport::PeakMemory;
using testsupport::SessionClient;
using testsupport::UserLogin;

constexpr long long kMiB = 1024 * 1024;
// The bounds of the test's server, in MiB: small, so that the cases run quickly.
constexpr long long kConnectionMiB = 8;
constexpr long long kTotalMiB = 24;
// What the server may take beyond the slots' bound while it renders and reads: the rows
// at hand, the database connections' caches, a piece of a cursor.
constexpr long long kMarginMiB = 64;
// What the log says of a Select that kept fewer rows than its query gave.
const std::string kKeptLine = "its slots hold the first ";

class ResultBoundsTest : public testsupport::EngineReadersTest {
 protected:

  void StartServer(const std::string& extra = std::string(), long long connection_mib = kConnectionMiB,
                   long long total_mib = kTotalMiB) {
    const std::string config = ReadersConfig() + "ResultMemoryLimit " + std::to_string(connection_mib) +
                               "\nTotalResultMemoryLimit " + std::to_string(total_mib) + "\n" + extra;
    ASSERT_TRUE(engine_.Start(config)) << engine_.server().Output();
    admin_ = testsupport::LoggedIn(engine_.port(), AdminLogin());
    ASSERT_TRUE(admin_);
    for (const char* id : {"u1", "u2", "u3", "u4", "u5", "u6"}) testsupport::SaveUser(*admin_, id);
    saver_ = testsupport::LoggedIn(engine_.port(), UserLogin("u1"));
    ASSERT_TRUE(saver_);
    start_peak_ = PeakMemory(engine_.server().pid());
  }

  // The rows 'K1' to 'K<rows>' of DistrictCode's form, each with a memo of `memo` bytes;
  // `more` is put into each row's select list.
  std::string Rows(int rows, int memo, const std::string& more = std::string()) const {
    const std::string text =
        postgres() ? "repeat('m', " + std::to_string(memo) + ")" : "hex(zeroblob(" + std::to_string(memo / 2) + "))";
    return "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " + std::to_string(rows) +
           ") SELECT 'K' || x AS DistCode, 'n' AS DistName, " + text + " AS Memo" + more + " FROM c";
  }
  // A Select of `sql` into `slots` consecutive slots from `first`, sent without waiting
  // (a Select answers nothing); `bounded`: the Select is to reach a bound, which the log
  // says once.
  void Select(SessionClient& client, const std::string& sql, int first, int slots, bool bounded) {
    std::string names, numbers;
    for (int i = 0; i < slots; ++i) {
      names += std::string(i ? "," : "") + "DistrictCode";
      numbers += std::string(i ? "," : "") + std::to_string(first + i);
    }
    ASSERT_TRUE(client.SendMessage(ParameterRequest("S1", "Select", names, sql, numbers), 'X'));
    if (bounded) ++bounded_;
  }
  // The rows of a slot, as "Count" answers once the requests before it have run.
  static int Count(SessionClient& client, int slot) {
    return std::atoi(Ask(client, ParameterRequest("S1", "Count", "", "", std::to_string(slot))).dest.c_str());
  }
  // Each of `slots` slots from `first` holds `rows` rows.
  static void ExpectCounts(SessionClient& client, int first, int slots, int rows) {
    for (int i = 0; i < slots; ++i) EXPECT_EQ(Count(client, first + i), rows) << "slot " << first + i;
  }
  // The first row of a slot: its key and the length of its memo.
  static std::pair<std::string, size_t> FirstRow(SessionClient& client, int slot) {
    const CMessageRecord reply = Ask(client, ParameterRequest("S1", "First", "", "", std::to_string(slot)));
    if (reply.dest != "Y") return {"<none: " + reply.reject + ">", 0};
    CDistrictCodeRecord row;
    row.FromText(reply);
    return {row.DistCode, row.Memo.size()};
  }

  // Another client's save is answered and stored, a new login is answered, and the
  // server's memory has stayed below the bounds plus the margin.
  void ExpectOthersServed() {
    SCOPED_TRACE("others served");
    const std::string code = "S" + std::to_string(++codes_);
    const std::string name = GBK_TEXT("北京") + code;
    CMessageRecord saved;
    ASSERT_TRUE(saver_->Request(DistrictSave(code, name), saved)) << "no answer to another client's save";
    EXPECT_EQ(saved.dest, "Y") << saved.reject;
    SessionClient later;
    ASSERT_TRUE(later.Connect(engine_.port()));
    const std::string login = later.Login(UserLogin("u6"));
    ASSERT_EQ(login.substr(0, 2), "Y:") << login;
    const CMessageRecord read = Ask(later, DistrictRead(code));
    EXPECT_EQ(read.dest, "Y") << read.reject;
    CDistrictCodeRecord row;
    row.FromText(read);
    EXPECT_EQ(row.DistName, name);
    ExpectMemoryBounded();
  }
  void ExpectMemoryBounded() {
    if (!kMemoryMeasured) return;
    const long long peak = PeakMemory(engine_.server().pid());
    ASSERT_GT(peak, 0);
    EXPECT_LT(peak, start_peak_ + (kTotalMiB + kMarginMiB) * kMiB)
        << "the server's peak grew by " << (peak - start_peak_) / kMiB << " MiB";
  }

  // How many times the server's log holds `text`.
  int Times(const std::string& text) {
    const std::string out = engine_.server().Output();
    int n = 0;
    for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
    return n;
  }
  // Waits until the log holds `text` `times` times (the main thread writes it after the
  // request's answer may have left); false when it does not within the safety limit.
  bool Logged(const std::string& text, int times = 1) {
    const auto limit = std::chrono::steady_clock::now() + testsupport::TestClient::kSafetyLimit;
    while (Times(text) < times) {
      if (std::chrono::steady_clock::now() >= limit) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  // Every Select that reached a bound is in the log once, and no other.
  void ExpectLoggedOnce() {
    EXPECT_TRUE(Logged(kKeptLine, bounded_));
    EXPECT_EQ(Times(kKeptLine), bounded_) << engine_.server().Output();
  }

  std::unique_ptr<SessionClient> admin_, saver_;
  long long start_peak_ = 0;
  int bounded_ = 0;
  int codes_ = 0;
};

// Within one connection: a Select into 20 slots of wide rows keeps the rows that fit in
// all of them; Selects that go on filling new slots fill them until the bound and then keep
// nothing; slots emptied or filled again give their room back. A Select of many rows, each
// too wide to leave more than a few in the bound, reads the query no further.
TEST_P(ResultBoundsTest, OneConnectionsSlotsKeepTheRowsThatFit) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  // 300 rows of 200,000 bytes into 20 slots would take 1.2 GB: 2 rows fit in the 8 MiB.
  Select(*admin_, Rows(300, 200000), 101, 20, true);
  ExpectCounts(*admin_, 101, 20, 2);
  ASSERT_NO_FATAL_FAILURE(ExpectOthersServed());

  // Each Select of 100 rows of 5,000 bytes into 5 slots takes 2.6 MB: with the 20 slots
  // above emptied, three fit whole, the fourth in part, the rest not at all.
  Select(*admin_, Rows(300, 200000) + " WHERE x < 0", 101, 20, false);
  ExpectCounts(*admin_, 101, 20, 0);
  for (int s = 0; s < 10; ++s) Select(*admin_, Rows(100, 5000), 201 + 5 * s, 5, s >= 3);
  ExpectCounts(*admin_, 201, 15, 100);
  const int part = Count(*admin_, 216);
  EXPECT_GT(part, 0);
  EXPECT_LT(part, 100);
  ExpectCounts(*admin_, 216, 5, part);
  ExpectCounts(*admin_, 221, 30, 0);
  EXPECT_EQ(FirstRow(*admin_, 201), std::make_pair(std::string("K1"), size_t{5000}));
  EXPECT_EQ(FirstRow(*admin_, 216), std::make_pair(std::string("K1"), size_t{5000}));
  ASSERT_NO_FATAL_FAILURE(ExpectOthersServed());

  // Emptied, the first Select's slots make room for another whole one; filled again with
  // the same rows, the second's make room for themselves.
  Select(*admin_, Rows(100, 5000) + " WHERE x < 0", 201, 5, false);
  Select(*admin_, Rows(100, 5000), 251, 5, false);
  Select(*admin_, Rows(100, 5000), 206, 5, false);
  ExpectCounts(*admin_, 201, 5, 0);
  ExpectCounts(*admin_, 206, 5, 100);
  ExpectCounts(*admin_, 251, 5, 100);
  ASSERT_NO_FATAL_FAILURE(ExpectOthersServed());

  // 250 rows of 900,000 bytes into one slot: 9 fit, and the rest are never read (whole,
  // the result alone would take 225 MB).
  auto wide = testsupport::LoggedIn(engine_.port(), UserLogin("u2"));
  ASSERT_TRUE(wide);
  Select(*wide, Rows(250, 900000), 1, 1, true);
  EXPECT_EQ(Count(*wide, 1), 9);
  ASSERT_NO_FATAL_FAILURE(ExpectOthersServed());

  // A query's closing ";" and the comment after it, which the reading in pieces on
  // PostgreSQL puts before a statement of its own, are the query's as before.
  for (const char* end : {";", " ; -- the end", "; /* the end */", "\n-- the end", ";;", "; ; -- the end"}) {
    Select(*wide, Rows(3, 10) + end, 2, 1, false);
    EXPECT_EQ(Count(*wide, 2), 3) << end;
  }
  ExpectLoggedOnce();
}

// All connections together: once their slots hold the total bound, another connection's
// Select keeps what fits in the rest; when a connection ends, its rows' room is free again.
TEST_P(ResultBoundsTest, AllConnectionsSlotsKeepTheRowsThatFitTogether) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  // Each Select of 250 rows of 900,000 bytes keeps 9 (8.1 MB): three such connections
  // leave less than 9 rows' room in the 24 MiB for a fourth.
  std::vector<std::unique_ptr<SessionClient>> clients;
  for (const char* id : {"u2", "u3", "u4"}) {
    clients.push_back(testsupport::LoggedIn(engine_.port(), UserLogin(id)));
    ASSERT_TRUE(clients.back());
    Select(*clients.back(), Rows(250, 900000), 1, 1, true);
    EXPECT_EQ(Count(*clients.back(), 1), 9) << id;
  }
  auto last = testsupport::LoggedIn(engine_.port(), UserLogin("u5"));
  ASSERT_TRUE(last);
  Select(*last, Rows(250, 900000), 1, 1, true);
  const int rest = Count(*last, 1);
  EXPECT_LT(rest, 9);
  EXPECT_TRUE(Logged("TotalResultMemoryLimit")) << engine_.server().Output();
  ASSERT_NO_FATAL_FAILURE(ExpectOthersServed());

  // One of them leaves: its rows go with its connection, on whichever thread frees it,
  // and the fourth's Select, sent again until it finds their room, keeps 9.
  clients.front()->Close();
  const auto limit = std::chrono::steady_clock::now() + testsupport::TestClient::kSafetyLimit;
  int kept = rest;
  while (kept < 9 && std::chrono::steady_clock::now() < limit) {
    Select(*last, Rows(250, 900000), 1, 1, true);
    kept = Count(*last, 1);
  }
  EXPECT_EQ(kept, 9);
  ASSERT_NO_FATAL_FAILURE(ExpectOthersServed());
  ExpectLoggedOnce();
}

// PostgreSQL: a Select read in pieces, each of which ends well within "SqlTimeLimit", is
// stopped all the same when the whole runs past it: it fills no slot, as any Select past
// the limit; everybody else is served meanwhile.
TEST_P(ResultBoundsTest, PiecesOfASelectStopAtTheTimeLimit) {
  if (!postgres()) GTEST_SKIP() << "the pieces are PostgreSQL's";
  const int limit = 4 * testsupport::TimeScale();
  ASSERT_NO_FATAL_FAILURE(StartServer("SqlTimeLimit " + std::to_string(limit) + "\n"));
  // Rows of 100,000 bytes come ten a piece; 80 of them, each sleeping 3/80 of the limit,
  // run three times the limit, a piece three eighths of it.
  const std::string sleep = std::to_string(3.0 * limit / 80);
  Select(*admin_, Rows(80, 100000, ", (SELECT 'n' FROM pg_sleep(" + sleep + " + x * 0)) AS Slept"), 1, 1, false);
  EXPECT_EQ(Count(*admin_, 1), 0);
  ASSERT_NO_FATAL_FAILURE(ExpectOthersServed());
  // The same rows without the sleep all fit and are kept.
  Select(*admin_, Rows(80, 100000), 1, 1, false);
  EXPECT_EQ(Count(*admin_, 1), 80);
  ExpectLoggedOnce();
}

// Many clients of one set at once, each a Select of one row nearly as long as one
// connection's bound (inside every bound): each keeps its row, and the server's peak stays
// under its start, the set's share of the total and, for each Select that may run at once
// (one a core), its allowance while it renders (twice ResultMemoryLimit); on PostgreSQL
// each connection that read the row keeps besides the room libpq's input took for it
// (under twice the row): the set's own, its readers' and, with readers, each client's own.
TEST_P(ResultBoundsTest, ManyClientsReadingWideRowsStayWithinTheShareAndTheAllowances) {
  constexpr long long kRowMiB = 12;
  constexpr long long kWideConnectionMiB = 16;
  constexpr int kClients = 24;
  constexpr long long kWideTotalMiB = kClients * (kRowMiB + 1);
  ASSERT_NO_FATAL_FAILURE(StartServer("", kWideConnectionMiB, kWideTotalMiB));
  std::vector<std::unique_ptr<SessionClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    const std::string id = "w" + std::to_string(i);
    testsupport::SaveUser(*admin_, id);
    clients.push_back(testsupport::LoggedIn(engine_.port(), UserLogin(id)));
    ASSERT_TRUE(clients.back()) << id;
  }
  // One row of a customer whose first 12 texts take a million bytes each (the most that
  // an SQLite value may take is 1 MiB).
  const std::string value = postgres() ? "repeat('m', 1000000)" : "hex(zeroblob(500000))";
  std::string sql = "SELECT ";
  const char* columns[] = {"CusCode", "CompCode", "CusName", "CusShort", "CCCode", "DistCode",
                           "TradeCode", "Address", "PostCode", "RegCode", "Bank", "Account"};
  static_assert(sizeof columns / sizeof columns[0] == kRowMiB);
  for (const char* column : columns) sql += std::string(sql.size() > 7 ? ", " : "") + value + " AS " + column;
  // Each client's connections are open (a short Select first), so that the start holds
  // what they take of their own.
  for (auto& client : clients) {
    ASSERT_TRUE(client->SendMessage(ParameterRequest("S1", "Select", "Customer", "SELECT 'c' AS CusCode", "2"), 'X'));
    EXPECT_EQ(Count(*client, 2), 1);
  }
  const long long start = PeakMemory(engine_.server().pid());
  for (auto& client : clients) {
    ASSERT_TRUE(client->SendMessage(ParameterRequest("S1", "Select", "Customer", sql, "1"), 'X'));
  }
  for (auto& client : clients) {
    EXPECT_EQ(Count(*client, 1), 1);
    // Kept, but longer than any answer may be.
    EXPECT_NE(FirstRow(*client, 1).first.find("more than one frame holds"), std::string::npos);
  }
  if (!kMemoryMeasured) return;
  const long long running = std::thread::hardware_concurrency();
  const long long readers = std::get<1>(GetParam());
  const long long connections = readers > 0 ? kClients + readers + 1 : 1;
  const long long bound = start + kWideTotalMiB * kMiB + running * 2 * kWideConnectionMiB * kMiB +
                          (postgres() ? connections * 2 * kRowMiB * kMiB : 0);
  const long long peak = PeakMemory(engine_.server().pid());
  EXPECT_LT(peak, bound) << "the peak grew by " << (peak - start) / kMiB << " MiB, the bound by "
                         << (bound - start) / kMiB << " MiB";
}

INSTANTIATE_TEST_SUITE_P(Engines, ResultBoundsTest, testsupport::EveryEngineAndReaders(), testsupport::EngineReadersName);

}  // namespace
