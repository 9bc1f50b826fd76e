// Client SQL beside the other clients' saves and reads, on the real server over loopback, one
// SQLite account set: 4 clients save DistrictCode rows and 4 read them by key, first alone,
// then while 2 more clients each send "ExecuteSQL" (an update of a table of their own) and
// "Select" (of DistrictCode) one after the other. Printed: the saves and reads per second
// alone and beside the client SQL (the median of the rounds, the rounds alternating), their
// ratio, and the client statements per second. Run on two builds to compare them: the saves
// and reads beside the client SQL should keep their ratio. "--smoke" runs it briefly;
// "--seconds=N" makes each round that long, "--rounds=N" runs that many; "--binary=PATH" runs
// that build's server (an older one, to compare with) in place of this build's.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_server.h"
#include "bench/bench_support.h"
#include "tables/partners/DistrictCode.h"
#include "tables/system/SortBy.h"
#include "tests/support/server_process.h"

namespace {

using testsupport::RecordMessage;
using testsupport::ServerProcess;
using testsupport::SessionClient;

constexpr int kSavers = 4;
constexpr int kReaders = 4;
constexpr int kStatements = 2;
bool g_smoke = false;
double g_round_seconds = 0;
int g_rounds = 0;
std::string g_binary;  // the server binary to run; this build's when empty
int Rows() { return g_smoke ? 100 : 1000; }
int Rounds() { return g_rounds > 0 ? g_rounds : g_smoke ? 1 : 5; }
double RoundSeconds() { return g_round_seconds > 0 ? g_round_seconds : g_smoke ? 0.3 : 3.0; }

std::string Login(const std::string& user, const std::string& password) { return user + "." + password + ".1.0.001"; }

CMessageRecord SaveRequest(int i) {
  CDistrictCodeRecord r;
  r.DistCode = "D" + std::to_string(i % Rows());
  r.CompCode = "001";
  r.DistName = "name" + std::to_string(i % 7);
  return RecordMessage(r, "10", "W1");
}

CMessageRecord ReadRequest(int i) {
  CDistrictCodeRecord r;
  r.DistCode = "D" + std::to_string(i % Rows());
  r.CompCode = "001";
  return RecordMessage(r, "10", "R1");
}

CMessageRecord Parameters(const std::string& code, const std::string& src, const std::string& key1,
                          const std::string& key2 = std::string(), const std::string& content1 = std::string()) {
  CSortByRecord p;
  p.key1 = key1;
  p.key2 = key2;
  p.content1 = content1;
  return RecordMessage(p, "SB", code, src);
}

struct Fixture {
  ServerProcess server;
  std::vector<std::unique_ptr<SessionClient>> savers, readers, statements;
  bool ok = false;

  Fixture() {
    if (!g_binary.empty()) server.SetBinary(g_binary);
    if (!server.Start(ServerProcess::Config(1))) return;
    SessionClient admin;
    if (!admin.Connect(server.port()) || admin.Login(Login("admin", ServerProcess::kAdminPassword)).substr(0, 1) != "Y") {
      return;
    }
    if (!bench::AddUsers(admin, "c", kSavers + kReaders + kStatements)) return;
    if (!bench::FillDistricts(server.dir() + "/Data/data1.mdb", Rows(), "D")) return;
    CMessageRecord reply;
    if (!admin.Request(Parameters("E1", "ExecuteSQL", "create table bench_own (k integer primary key, n integer)"),
                       reply) ||
        reply.dest != "Y") {
      return;
    }
    if (!admin.Request(Parameters("E1", "ExecuteSQL", "insert into bench_own (k, n) values (1, 0)"), reply) ||
        reply.dest != "Y") {
      return;
    }
    int n = 0;
    for (auto* group : {&savers, &readers, &statements}) {
      const size_t count = group == &savers ? kSavers : group == &readers ? kReaders : kStatements;
      for (size_t i = 0; i < count; ++i) {
        auto c = std::make_unique<SessionClient>();
        if (!c->Connect(server.port()) || c->Login(Login("c" + std::to_string(n++), "pw")).substr(0, 1) != "Y") return;
        group->push_back(std::move(c));
      }
    }
    ok = true;
  }
};

struct Figures {
  double saves = 0, reads = 0, statements = 0;
};

// One round: the savers and readers for RoundSeconds(), with the statement clients beside
// them when `beside`.
Figures Round(Fixture& f, bool beside) {
  for (auto* group : {&f.savers, &f.readers, &f.statements}) {
    for (auto& c : *group) c->changes.clear();
  }
  std::atomic<long> saves{0}, reads{0}, statements{0};
  const int threads = kSavers + kReaders + (beside ? kStatements : 0);
  bench::PerSecond(threads, RoundSeconds(), [&](int k, const std::atomic<bool>& stop) {
    CMessageRecord answer;
    long done = 0;
    if (k < kSavers) {
      SessionClient& c = *f.savers[static_cast<size_t>(k)];
      for (int i = k * 97; !stop.load(std::memory_order_relaxed); ++i) {
        if (!c.Request(SaveRequest(i), answer) || answer.dest != "Y") break;
        c.changes.clear();
        ++done;
      }
      saves += done;
    } else if (k < kSavers + kReaders) {
      SessionClient& c = *f.readers[static_cast<size_t>(k - kSavers)];
      for (int i = k * 89; !stop.load(std::memory_order_relaxed); ++i) {
        if (!c.Request(ReadRequest(i), answer) || answer.dest != "Y") break;
        c.changes.clear();
        ++done;
      }
      reads += done;
    } else {
      SessionClient& c = *f.statements[static_cast<size_t>(k - kSavers - kReaders)];
      for (int i = 0; !stop.load(std::memory_order_relaxed); ++i) {
        if (!c.Request(Parameters("E1", "ExecuteSQL", "update bench_own set n = n + 1 where k = 1"), answer) ||
            answer.dest != "Y") {
          break;
        }
        // A Select fills slot 1; "Count" answers once its rows are in.
        if (!c.SendMessage(Parameters("S1", "Select", "DistrictCode",
                                      "select * from DistrictCode where DistCode = 'D" + std::to_string(i % Rows()) +
                                          "'",
                                      "1"),
                           'X') ||
            !c.Request(Parameters("S1", "Count", "", "", "1"), answer)) {
          break;
        }
        c.changes.clear();
        done += 2;
      }
      statements += done;
    }
    return done;
  });
  const double seconds = RoundSeconds();
  return {static_cast<double>(saves) / seconds, static_cast<double>(reads) / seconds,
          static_cast<double>(statements) / seconds};
}

void SavesAndReadsBesideClientSql() {
  bench::PrintLoadAverage();
  Fixture f;
  if (!f.ok) {
    std::printf("client_sql_bench: the server could not be set up\n%s\n", f.server.Output().c_str());
    std::exit(1);
  }
  std::vector<double> saves_alone, reads_alone, saves_beside, reads_beside, statements;
  for (int r = 0; r < Rounds(); ++r) {
    const Figures alone = Round(f, false);
    const Figures beside = Round(f, true);
    saves_alone.push_back(alone.saves);
    reads_alone.push_back(alone.reads);
    saves_beside.push_back(beside.saves);
    reads_beside.push_back(beside.reads);
    statements.push_back(beside.statements);
  }
  const double sa = bench::Median(saves_alone), ra = bench::Median(reads_alone);
  const double sb = bench::Median(saves_beside), rb = bench::Median(reads_beside);
  std::printf("saves/s: %.0f alone, %.0f beside client SQL (%.2f x)\n", sa, sb, sa > 0 ? sb / sa : 0);
  std::printf("reads by key/s: %.0f alone, %.0f beside client SQL (%.2f x)\n", ra, rb, ra > 0 ? rb / ra : 0);
  std::printf("client statements/s (ExecuteSQL and Select, %d clients): %.0f\n", kStatements,
              bench::Median(statements));
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0) g_smoke = true;
    if (std::strncmp(argv[i], "--seconds=", 10) == 0) g_round_seconds = std::atof(argv[i] + 10);
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) g_rounds = std::atoi(argv[i] + 9);
    if (std::strncmp(argv[i], "--binary=", 9) == 0) g_binary = argv[i] + 9;
  }
  SavesAndReadsBesideClientSql();
  return 0;
}
