// The real server binary on loopback, on an SQLite account set and on PostgreSQL: memory
// that clients made the server hold goes back to the system once they have gone. Logins
// synchronise a wide table and leave without reading it, or read it only once it is all
// queued and stay, or fill result slots with its rows and leave; each time the server's
// resident memory (VmRSS) comes back to within kBackMiB of where it was before they came,
// within 30 s, and the server goes on serving. Under a sanitizer the process's memory says
// nothing of the server's, and the cases are skipped.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tables/system/Admin.h"
#include "tests/support/e2e_helpers.h"
#include "tests/support/time_scale.h"

namespace {

using testdb::Kind;
using testsupport::ParameterRequest;
using testsupport::SessionClient;
using Clock = std::chrono::steady_clock;

constexpr long long kMiB = 1024 * 1024;
// Each row of the wide table has a memo of kMemo bytes.
constexpr int kMemo = 8000;
// How near its start the server's memory comes back, and how soon after the clients leave
// (or have read everything).
constexpr long long kBackMiB = 16;
constexpr auto kBackWithin = std::chrono::seconds(31);
// Two readers and a reply window of 100: what stays while connections and readers do (a
// connection's SQLite page cache, up to 2 MiB; its outgoing buffer, a window of replies)
// weighs little beside what the clients made the server hold.
const std::string kSettings = "ReadThreads 2\nMessageBlock 100\n";

enum class Clients {
  LeaveUnread,      // log in, read nothing of the synchronisation, and leave
  ReadLateAndStay,  // log in, read the synchronisation once most of it is queued, and stay
  SlotsLeave,       // log in, fill a result slot with every row, and leave
};

struct Case {
  const char* name;
  Clients clients;
  int logins;
  int rows;  // of the wide table: logins * rows * kMemo is some tens of MiB
};

const Case kCases[] = {
    {"SyncUnreadThenLeave", Clients::LeaveUnread, 12, 1000},
    {"SyncReadLate", Clients::ReadLateAndStay, 4, 3000},
    {"SlotsThenLeave", Clients::SlotsLeave, 12, 1000},
};

// Names a case in GoogleTest's output.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

using Param = std::tuple<Kind, Case>;

class MemoryReturnTest : public ::testing::TestWithParam<Param> {
 protected:
  void SetUp() override {
    if (!testsupport::kMemoryMeasured) GTEST_SKIP() << "a sanitizer's memory says nothing of the server's";
    std::string why;
    if (!engine_.Prepare(std::get<0>(GetParam()), &why)) GTEST_SKIP() << why;
  }
  bool postgres() const { return std::get<0>(GetParam()) == Kind::Postgres; }

  // `rows` wide rows of DistrictCode, planted by the test's own connection.
  void PlantRows(int rows) {
    const std::string memo = postgres() ? "repeat('m', " + std::to_string(kMemo) + ")"
                                        : "hex(zeroblob(" + std::to_string(kMemo / 2) + "))";
    engine_.Direct()->ExecuteBound(
        "INSERT INTO DistrictCode (DistCode, CompCode, DistName, Memo, updatetime) "
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
            std::to_string(rows) + ") SELECT 'W' || x, '001', 'wide', " + memo + ", '20260101-00:00:00' FROM c",
        {});
  }

  long long Resident() { return testsupport::ResidentMemory(engine_.server().pid()); }
  long long Peak() { return testsupport::PeakMemory(engine_.server().pid()); }

  // Polls the server's resident memory until `done` holds of it or `within` has passed;
  // the last value read.
  template <typename Done>
  long long PollResident(Clock::duration within, Done done) {
    const auto until = Clock::now() + within;
    long long now = Resident();
    while (!done(now) && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      now = Resident();
    }
    return now;
  }

  testsupport::EngineServer engine_;
};

// Reads the messages of a login sent before, up to its synchronisation's "END".
void ReadToEnd(SessionClient& client) {
  for (;;) {
    CMessageRecord next;
    ASSERT_TRUE(client.Next(next)) << "the connection ended before the synchronisation did";
    CAdminRecord end;
    end.FromText(next);
    if (next.msgtype == "AD" && end.text == "END") return;
  }
}

TEST_P(MemoryReturnTest, ResidentMemoryComesBack) {
  const Case& c = std::get<1>(GetParam());
  const long long made = static_cast<long long>(c.logins) * c.rows * kMemo;
  ASSERT_TRUE(engine_.Start(engine_.Config() + kSettings)) << engine_.server().Output();
  auto admin = testsupport::LoggedIn(engine_.port(), testsupport::AdminLogin());
  ASSERT_TRUE(admin);
  for (int i = 0; i < c.logins; ++i) testsupport::SaveUser(*admin, "m" + std::to_string(i), "001", "D1", std::string());
  PlantRows(c.rows);
  const long long start = Resident();
  ASSERT_GT(start, 0);

  std::vector<std::unique_ptr<SessionClient>> clients;
  for (int i = 0; i < c.logins; ++i) {
    const std::string login = "m" + std::to_string(i) + "..1.0.001";
    if (c.clients == Clients::SlotsLeave) {
      clients.push_back(testsupport::LoggedIn(engine_.port(), login));
      ASSERT_TRUE(clients.back());
      ASSERT_TRUE(clients.back()->SendMessage(
          ParameterRequest("S1", "Select", "DistrictCode", "select * from DistrictCode", "1"), 'X'));
      const CMessageRecord count = testsupport::Ask(*clients.back(), ParameterRequest("S1", "Count", "", "", "1"));
      ASSERT_EQ(std::atoi(count.dest.c_str()), c.rows);
      continue;
    }
    clients.push_back(std::make_unique<SessionClient>());
    ASSERT_TRUE(clients.back()->Connect(engine_.port()));
    ASSERT_TRUE(clients.back()->SendMessage(testsupport::LoginMessage(login), 'X'));
  }
  if (c.clients != Clients::SlotsLeave) {
    // The synchronisations wait in the queues of clients that take nothing (what the
    // sockets' buffers hold besides is not the server's memory).
    const long long held = PollResident(std::chrono::seconds(60) * testsupport::TimeScale(),
                                        [&](long long now) { return now >= start + made / 4; });
    ASSERT_GE(held, start + made / 4) << "the synchronisations were not held: " << (held - start) / kMiB << " MiB";
  }
  if (c.clients == Clients::ReadLateAndStay) {
    for (auto& client : clients) ReadToEnd(*client);
  } else {
    clients.clear();
  }
  const long long peak = Peak();

  const long long back =
      PollResident(kBackWithin, [&](long long now) { return now > 0 && now <= start + kBackMiB * kMiB; });
  EXPECT_LE(back, start + kBackMiB * kMiB) << "resident " << back / kMiB << " MiB, " << start / kMiB
                                            << " MiB before the clients came, peak " << peak / kMiB << " MiB";

  // The server goes on serving.
  const CMessageRecord read = testsupport::Ask(*admin, testsupport::DistrictRead("W1"));
  EXPECT_EQ(read.dest, "Y") << read.reject;
}

std::string CaseName(const ::testing::TestParamInfo<Param>& info) {
  return std::string(std::get<0>(info.param) == Kind::Postgres ? "Postgres_" : "Sqlite_") +
         std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Cases, MemoryReturnTest,
                         ::testing::Combine(::testing::Values(Kind::Sqlite, Kind::Postgres),
                                            ::testing::ValuesIn(kCases)),
                         CaseName);

}  // namespace
