// Client SQL beside the other clients' work, on PostgreSQL through ODBC (LEDGER_TEST_PG_DSN):
// reads by key of 8 clients, and saves of 8 clients, each alone and then while 2 other
// clients send "ExecuteSQL" (an update of one row of the set's table) and "Select" (a query
// of 50 rows) one after another; the rate beside client SQL against the rate alone. With
// "--other=PATH" the same rounds run on that build's binary too (an older build, to compare
// with), in turn with this build's. "--seconds=S" sets a round's length; "--smoke" runs
// briefly.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/wire_load.h"
#include "tests/support/e2e_helpers.h"

namespace {

double g_seconds = 5;
constexpr int kClients = 8;
constexpr int kSqlClients = 2;

// Keeps `clients` sending client SQL until `stop`: "ExecuteSQL" and "Select" in turn.
std::vector<std::thread> ClientSqlLoad(std::vector<std::unique_ptr<testsupport::SessionClient>>& clients,
                                       const std::atomic<bool>& stop, std::atomic<long>& done) {
  std::vector<std::thread> load;
  for (size_t t = 0; t < clients.size(); ++t) {
    load.emplace_back([&, t] {
      testsupport::SessionClient& c = *clients[t];
      CMessageRecord reply;
      for (int i = 0; !stop.load(std::memory_order_relaxed); ++i) {
        const std::string code = "D" + std::to_string((static_cast<int>(t) * 31 + i) % bench::kDistricts);
        if (!c.Request(testsupport::Statement("update DistrictCode set Memo = Memo where DistCode = '" + code + "'"),
                       reply)) {
          break;
        }
        c.SendMessage(testsupport::ParameterRequest("S1", "Select", "DistrictCode",
                                                    "select * from DistrictCode where DistCode like 'D1%' limit 50",
                                                    "1"),
                      'X');
        if (!c.Request(testsupport::ParameterRequest("S1", "Count", "", "", "1"), reply)) break;
        c.changes.clear();
        done += 2;
      }
    });
  }
  return load;
}

struct Rates {
  double alone = 0, beside = 0;
  long sql = 0;
};

// Reads by key of kClients raw clients, alone and beside client SQL, on the binary `binary`.
bool Reads(const std::string& binary, Rates& rates) {
  bench::ReadServer s(true, kClients, binary);
  if (!s.ok) return false;
  // The clients of client SQL log in first: what their logins announce is taken by the
  // readers before they count.
  std::vector<std::unique_ptr<testsupport::SessionClient>> sql;
  {
    testsupport::SessionClient admin;
    if (!admin.Connect(s.server.port()) || admin.Login(bench::AdminLogin()).substr(0, 1) != "Y") return false;
    if (!bench::AddUsers(admin, "c", kSqlClients) || !bench::ConnectUsers(s.server, "c", kSqlClients, sql)) {
      return false;
    }
  }
  for (auto& c : s.clients) {
    if (!bench::Settle(*c)) return false;
  }
  const std::vector<std::string> frames = bench::ReadFrames();
  rates.alone = bench::RoundTrips(s.clients, kClients, frames, g_seconds);
  std::atomic<bool> stop{false};
  std::atomic<long> done{0};
  std::vector<std::thread> load = ClientSqlLoad(sql, stop, done);
  rates.beside = bench::RoundTrips(s.clients, kClients, frames, g_seconds);
  stop = true;
  for (std::thread& t : load) t.join();
  rates.sql = done.load();
  return true;
}

// Saves of kClients clients, alone and beside client SQL, on the binary `binary`.
bool Saves(const std::string& binary, Rates& rates) {
  bench::SaveServer s(true, kClients, binary);
  if (!s.ok) return false;
  std::vector<std::unique_ptr<testsupport::SessionClient>> sql;
  {
    testsupport::SessionClient admin;
    if (!admin.Connect(s.server.port()) || admin.Login(bench::AdminLogin()).substr(0, 1) != "Y") return false;
    if (!bench::AddUsers(admin, "c", kSqlClients) || !bench::ConnectUsers(s.server, "c", kSqlClients, sql)) {
      return false;
    }
  }
  rates.alone = bench::SaveRound(s, kClients, g_seconds);
  std::atomic<bool> stop{false};
  std::atomic<long> done{0};
  std::vector<std::thread> load = ClientSqlLoad(sql, stop, done);
  rates.beside = bench::SaveRound(s, kClients, g_seconds);
  stop = true;
  for (std::thread& t : load) t.join();
  rates.sql = done.load();
  return true;
}

void Report(const char* what, const char* build, const Rates& r) {
  std::printf("%-6s %-6s alone %9.0f/s  beside client SQL %9.0f/s  (%.3f x; %ld client statements)\n", what, build,
              r.alone, r.beside, r.alone > 0 ? r.beside / r.alone : 0.0, r.sql);
}

}  // namespace

int main(int argc, char** argv) {
  std::string other;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0) {
      g_seconds = 0.5;
    } else if (std::strncmp(argv[i], "--seconds=", 10) == 0) {
      g_seconds = std::max(0.1, std::atof(argv[i] + 10));
    } else if (std::strncmp(argv[i], "--other=", 8) == 0) {
      other = argv[i] + 8;
    } else {
      std::fprintf(stderr, "usage: %s [--other=PATH] [--seconds=S] [--smoke]\n", argv[0]);
      return 2;
    }
  }
  const char* dsn = std::getenv("LEDGER_TEST_PG_DSN");
  if (dsn == nullptr || *dsn == '\0') {
    std::fprintf(stderr, "LEDGER_TEST_PG_DSN is not set\n");
    return 2;
  }
  std::vector<std::pair<const char*, std::string>> builds = {{"this", std::string()}};
  if (!other.empty()) builds.push_back({"other", other});
  for (const auto& [name, binary] : builds) {
    Rates reads, saves;
    if (!Reads(binary, reads) || !Saves(binary, saves)) {
      std::fprintf(stderr, "the %s build's server could not be set up\n", name);
      return 1;
    }
    Report("reads", name, reads);
    Report("saves", name, saves);
  }
  return 0;
}
