// Two builds of the server compared as a user compares two releases: the last release's
// binary ("--last=PATH") and this build's ("--this=PATH" for another), each started on an
// account set of its own made the same way, the same load on each in turn:
//  - reads by key on SQLite with 8 and 64 clients (read_bench's lean clients);
//  - saves on SQLite with 8 and 64 clients, as many logged in as save (group_commit_bench's);
//  - reads by key and saves on PostgreSQL through ODBC, 8 and 64 clients, each server in a
//    private schema of the test cluster, when its environment is set (scripts/pg-cluster.sh);
//  - the login synchronisation of 100,000 rows on SQLite (from the login's answer to "END"),
//    logins one after another for a round's time, the round's figure their median.
// Each figure runs in rounds (5 of 4 s by default) after a short unmeasured one of each
// build; the build that goes first in a round goes second in the next, so that a drift of
// the machine favours neither. Prints the load average before each round, each round's
// figures of both, their medians and this / last of the medians (target: at least 0.98; for
// the synchronisation the ratio of the speeds, last's time over this one's), and the medians
// of each server's page faults per request (per login for the synchronisation).
// "--rounds=N", "--seconds=S", "--only=sqlite", "odbc" or "sync"; "--smoke" runs two short
// rounds of each with 5,000 rows to synchronise.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/wire_load.h"

namespace {

constexpr int kMaxClients = 64;
constexpr int kSyncRows = 100000;
constexpr double kTarget = 0.98;
const std::vector<int> kClients = {8, 64};

bool g_smoke = false;
int g_rounds = 5;
double g_seconds = 4;

int Rounds() { return g_smoke ? 2 : g_rounds; }
double RoundSeconds() { return g_smoke ? 0.3 : g_seconds; }
double WarmUpSeconds() { return std::min(1.0, RoundSeconds() / 4); }

// The two builds: [0] the last release's, [1] this one's (an empty path: this build's).
const char* const kNames[2] = {"last", "this"};
std::string g_binary[2];

// One figure's rounds of both builds: rates, or seconds when `time`.
struct Figure {
  std::string what;
  bool time = false;
  bool targeted = true;  // whether the target is printed beside its ratio
  std::vector<double> of[2];
  std::vector<double> faults[2];  // the server's page faults per request, by round

  // Runs `measure` (which returns the round's rate, 0 when it failed) on `side`'s server
  // `pid`, its page faults per request kept beside the rate.
  bool Measure(int side, int pid, const std::function<double()>& measure) {
    const long long before = bench::MinorFaults(pid);
    const double rate = measure();
    const long long after = bench::MinorFaults(pid);
    of[side].push_back(rate);
    if (rate > 0 && before >= 0 && after >= before) {
      faults[side].push_back(static_cast<double>(after - before) / (rate * RoundSeconds()));
    }
    return rate > 0;
  }

  std::string Show(double v) const {
    char text[64];
    if (time) {
      std::snprintf(text, sizeof text, "%.3f s", v);
    } else {
      std::snprintf(text, sizeof text, "%.0f/s", v);
    }
    return text;
  }
  // One round's figures, named when `named` (a round of several figures).
  void PrintRound(size_t round, bool named) const {
    std::printf("    %s%slast %s, this %s\n", named ? what.c_str() : "", named ? ": " : "", Show(of[0][round]).c_str(),
                Show(of[1][round]).c_str());
  }
  void PrintMedians() const {
    if (of[0].empty() || of[1].size() != of[0].size()) {
      std::printf("%s: no figures (a round failed)\n", what.c_str());
      return;
    }
    const double last = bench::Median(of[0]);
    const double now = bench::Median(of[1]);
    auto range = [&](int side) {
      const auto [low, high] = std::minmax_element(of[side].begin(), of[side].end());
      return Show(*low) + " - " + Show(*high);
    };
    const double ratio = time ? (now > 0 ? last / now : 0) : (last > 0 ? now / last : 0);
    char target[32] = "";
    if (targeted) std::snprintf(target, sizeof target, " (target >= %.2f)", kTarget);
    std::printf("%s: last %s (rounds %s), this %s (rounds %s); this / last %.3f%s (median of %zu rounds)%s\n",
                what.c_str(), Show(last).c_str(), range(0).c_str(), Show(now).c_str(), range(1).c_str(), ratio,
                time ? " in speed" : "", of[0].size(), target);
    if (faults[0].size() == of[0].size() && faults[1].size() == of[1].size()) {
      std::printf("  the server's page faults per request: last %.4f, this %.4f (medians)\n", bench::Median(faults[0]),
                  bench::Median(faults[1]));
    }
  }
};

// Runs round(side, round) for both builds in each round, the first of a round second in
// the next, with the load average before each round; the figures' rounds are printed as
// they come. Stops at the first round that fails (false).
void RunRounds(const std::vector<Figure*>& figures, const std::function<bool(int side)>& round) {
  for (int r = 0; r < Rounds(); ++r) {
    std::printf("  round %d, load average before it %.2f\n", r + 1, bench::LoadAverage());
    std::fflush(stdout);
    const int first = r % 2;
    if (!round(first) || !round(1 - first)) {
      std::printf("  round %d failed\n", r + 1);
      for (Figure* f : figures) {
        f->of[0].clear();
        f->of[1].clear();
      }
      return;
    }
    for (Figure* f : figures) f->PrintRound(static_cast<size_t>(r), figures.size() > 1);
    std::fflush(stdout);
  }
  for (Figure* f : figures) f->PrintMedians();
  std::fflush(stdout);
}

// Reads by key on each build's server, 8 and 64 clients.
void Reads(bool postgres, const char* engine) {
  std::unique_ptr<bench::ReadServer> servers[2];
  for (int side = 0; side < 2; ++side) {
    servers[side] = std::make_unique<bench::ReadServer>(postgres, kMaxClients, g_binary[side]);
    if (!servers[side]->ok) {
      std::printf("%s reads by key: skipped (the %s build's server did not start)\n", engine, kNames[side]);
      return;
    }
  }
  const std::vector<std::string> frames = bench::ReadFrames();
  for (int n : kClients) {
    Figure reads;
    reads.what = std::string(engine) + " reads by key, " + std::to_string(n) + " clients";
    std::printf("%s\n", reads.what.c_str());
    for (auto& s : servers) bench::RoundTrips(s->clients, n, frames, WarmUpSeconds());
    RunRounds({&reads}, [&](int side) {
      return reads.Measure(side, servers[side]->server.pid(),
                           [&] { return bench::RoundTrips(servers[side]->clients, n, frames, RoundSeconds()); });
    });
  }
}

// Saves on each build's server, 8 and 64 clients, as many logged in as save.
void Saves(bool postgres, const char* engine) {
  std::unique_ptr<bench::SaveServer> servers[2];
  for (int side = 0; side < 2; ++side) {
    servers[side] = std::make_unique<bench::SaveServer>(postgres, kMaxClients, g_binary[side]);
    if (!servers[side]->ok) {
      std::printf("%s saves: skipped (the %s build's server did not start)\n", engine, kNames[side]);
      return;
    }
  }
  for (int n : kClients) {
    Figure saves;
    saves.what = std::string(engine) + " saves, " + std::to_string(n) + " clients";
    std::printf("%s\n", saves.what.c_str());
    if (!servers[0]->Keep(n) || !servers[1]->Keep(n)) {
      std::printf("%s: the clients could not log in\n", saves.what.c_str());
      continue;
    }
    for (auto& s : servers) bench::SaveRound(*s, n, WarmUpSeconds());
    RunRounds({&saves}, [&](int side) {
      return saves.Measure(side, servers[side]->server.pid(),
                           [&] { return bench::SaveRound(*servers[side], n, RoundSeconds()); });
    });
  }
}

// A login of b0 that synchronises everything; a login refused while the server still
// holds the last one's end is tried again.
bool SyncLogin(int port, bench::LoginTimes& times) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    bench::RawClient c;
    if (!c.Connect(port)) return false;
    if (bench::RawLogin(c, "b0.pw.1.0.001", &times)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The login synchronisation of kSyncRows districts written into each build's file.
void Synchronisation() {
  const int rows = g_smoke ? 5000 : kSyncRows;
  std::unique_ptr<bench::ReadServer> servers[2];
  for (int side = 0; side < 2; ++side) {
    servers[side] = std::make_unique<bench::ReadServer>(false, 1, g_binary[side]);
    if (!servers[side]->ok ||
        !bench::FillDistricts(servers[side]->server.dir() + "/Data/data1.mdb", rows, "S")) {
      std::printf("synchronisation: skipped (the %s build's server did not start)\n", kNames[side]);
      return;
    }
    servers[side]->clients.clear();  // nobody else logged in to hear of the logins
  }
  Figure sync, login;
  sync.what = "synchronisation of " + std::to_string(rows) + " rows, from the login's answer to END";
  sync.time = true;
  login.what = "the whole login with it";
  login.time = true;
  login.targeted = false;  // its password check is no part of the synchronisation
  std::printf("%s\n", sync.what.c_str());
  bench::LoginTimes warm;
  for (auto& s : servers) {
    if (!SyncLogin(s->server.port(), warm)) {
      std::printf("synchronisation: the login failed\n");
      return;
    }
  }
  size_t messages[2] = {0, 0};
  // A round is as many logins one after another as its time takes (one at least), its
  // figures their medians.
  RunRounds({&sync, &login}, [&](int side) {
    std::vector<double> syncs, logins;
    const long long faults_before = bench::MinorFaults(servers[side]->server.pid());
    const auto start = std::chrono::steady_clock::now();
    do {
      bench::LoginTimes t;
      if (!SyncLogin(servers[side]->server.port(), t)) return false;
      syncs.push_back(t.sync);
      logins.push_back(t.login);
      messages[side] = t.rows;
    } while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < RoundSeconds());
    const long long faults_after = bench::MinorFaults(servers[side]->server.pid());
    // Per request here is per login with its synchronisation.
    if (faults_before >= 0 && faults_after >= faults_before) {
      sync.faults[side].push_back(static_cast<double>(faults_after - faults_before) / static_cast<double>(syncs.size()));
    }
    sync.of[side].push_back(bench::Median(syncs));
    login.of[side].push_back(bench::Median(logins));
    return true;
  });
  std::printf("  messages of a synchronisation: last %zu, this %zu\n", messages[0], messages[1]);
}

bool Executable(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

int main(int argc, char** argv) {
  std::string only;
  bool usage = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0) {
      g_smoke = true;
    } else if (std::strncmp(argv[i], "--last=", 7) == 0) {
      g_binary[0] = argv[i] + 7;
    } else if (std::strncmp(argv[i], "--this=", 7) == 0) {
      g_binary[1] = argv[i] + 7;
    } else if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
      g_rounds = std::max(1, std::atoi(argv[i] + 9));
    } else if (std::strncmp(argv[i], "--seconds=", 10) == 0) {
      g_seconds = std::max(0.1, std::atof(argv[i] + 10));
    } else if (std::strncmp(argv[i], "--only=", 7) == 0) {
      only = argv[i] + 7;
    } else {
      usage = true;
    }
  }
  if (usage || g_binary[0].empty() || (only != "" && only != "sqlite" && only != "odbc" && only != "sync")) {
    std::fprintf(stderr,
                 "usage: release_bench --last=PATH [--this=PATH] [--rounds=5] [--seconds=4] "
                 "[--only=sqlite|odbc|sync] [--smoke]\n"
                 "  --last  the last release's ledgerd; --this another build than this one's\n");
    return 2;
  }
  // The server starts in a directory of its own: the paths are made absolute first.
  for (std::string& binary : g_binary) {
    if (binary.empty()) continue;
    binary = std::filesystem::absolute(binary).string();
    if (!Executable(binary)) {
      std::fprintf(stderr, "release_bench: no binary at %s\n", binary.c_str());
      return 2;
    }
  }
  std::printf("last: %s\nthis: %s\n%d rounds of %.1f s each\n", g_binary[0].c_str(),
              g_binary[1].empty() ? "this build's ledgerd" : g_binary[1].c_str(), Rounds(), RoundSeconds());
  auto part = [&](const char* name) { return only.empty() || only == name; };
  if (part("sqlite")) {
    Reads(false, "SQLite");
    Saves(false, "SQLite");
  }
  if (part("odbc")) {
    if (std::getenv("LEDGER_TEST_PG_DSN") != nullptr) {
      Reads(true, "PostgreSQL through ODBC");
      Saves(true, "PostgreSQL through ODBC");
    } else {
      std::printf("PostgreSQL through ODBC: skipped (no PostgreSQL test server: scripts/pg-cluster.sh)\n");
    }
  }
  if (part("sync")) Synchronisation();
  return 0;
}
