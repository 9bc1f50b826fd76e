// Account sets side by side, measured on the real server over loopback against a baseline
// of the same run:
//  - saves of four SQLite account sets at once, 8 clients each (every client saving one row
//    at a time, each change announced to the 8 clients of its set), against the saves of one
//    of them alone with its 8 clients, on the same server (the other sets' clients logged in
//    and idle);
//  - the same upserts done directly on copies of the four account sets' files, WAL mode with
//    synchronous FULL, 8 writers per file, each with a connection of its own and each save
//    committed alone: all four files at once against one alone. SQLite lets one writer at a
//    time into a file, so the writers of a file take turns on a lock of the bench's (rather
//    than SQLite's busy handler, whose sleeps would measure the back-off, not the disk).
// The server's ratio (four sets' saves/s over one set's) is printed beside the direct one
// (four files' over one file's) and against it (target: at least 2 x one set on a machine
// with 8 or more cores, where the disk gives less at least nine tenths of the direct
// ratio). Each pair is measured in alternating rounds, the ratios printed the medians of the
// rounds'. "--smoke" runs it briefly; "--seconds=N" makes each round that long,
// "--rounds=N" runs that many.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_server.h"
#include "bench/bench_support.h"
#include "message/text_utils.h"
#include "platform/text.h"
#include "tables/partners/DistrictCode.h"
#include "tests/support/server_process.h"

namespace {

using testsupport::RecordMessage;
using testsupport::ServerProcess;
using testsupport::SessionClient;

constexpr int kSets = 4;
constexpr int kClients = 8;  // per account set, and writers per file
bool g_smoke = false;
double g_round_seconds = 0;
int g_rounds = 0;
int Rows() { return g_smoke ? 100 : 1000; }
int Rounds() { return g_rounds > 0 ? g_rounds : g_smoke ? 1 : 5; }
double RoundSeconds() { return g_round_seconds > 0 ? g_round_seconds : g_smoke ? 0.3 : 3.0; }

std::string Login(const std::string& user, const std::string& password, int set) {
  return user + "." + password + "." + std::to_string(set) + ".0.001";
}

CMessageRecord SaveRequest(int i) {
  CDistrictCodeRecord r;
  r.DistCode = "D" + std::to_string(i % Rows());
  r.CompCode = "001";
  r.DistName = "name" + std::to_string(i % 7);
  return RecordMessage(r, "10", "W1");
}

CMessageRecord ReadRequest() {
  CDistrictCodeRecord r;
  r.DistCode = "D0";
  r.CompCode = "001";
  return RecordMessage(r, "10", "R1");
}

// The server with kSets SQLite account sets, each with Rows() districts and kClients
// logged-in users of its own.
struct SetsFixture {
  ServerProcess server;
  // clients[set - 1][i]: user b<i> of that set.
  std::vector<std::vector<std::unique_ptr<SessionClient>>> clients;
  bool ok = false;

  SetsFixture() {
    if (!server.Start(ServerProcess::Config(kSets))) return;
    clients.resize(kSets);
    for (int set = 1; set <= kSets; ++set) {
      SessionClient admin;
      if (!admin.Connect(server.port()) ||
          admin.Login(Login("admin", ServerProcess::kAdminPassword, set)).substr(0, 1) != "Y") {
        return;
      }
      if (!bench::AddUsers(admin, "b", kClients)) return;
      if (!bench::FillDistricts(File(set), Rows(), "D")) return;
      for (int i = 0; i < kClients; ++i) {
        auto c = std::make_unique<SessionClient>();
        if (!c->Connect(server.port()) || c->Login(Login("b" + std::to_string(i), "pw", set)).substr(0, 1) != "Y") {
          return;
        }
        clients[static_cast<size_t>(set - 1)].push_back(std::move(c));
      }
    }
    ok = true;
  }

  std::string File(int set) const { return server.dir() + "/Data/data" + std::to_string(set) + ".mdb"; }
};

// Saves per second of the clients of account sets 1 .. `sets`, all saving at once for
// RoundSeconds(). What earlier rounds left queued for a client (the changes of its set's
// saves) is taken first.
double ServerRound(SetsFixture& f, int sets) {
  CMessageRecord reply;
  for (int s = 0; s < sets; ++s) {
    for (auto& c : f.clients[static_cast<size_t>(s)]) {
      c->Request(ReadRequest(), reply);
      c->changes.clear();
    }
  }
  return bench::PerSecond(sets * kClients, RoundSeconds(), [&](int k, const std::atomic<bool>& stop) {
    const int t = k % kClients;
    SessionClient& c = *f.clients[static_cast<size_t>(k / kClients)][static_cast<size_t>(t)];
    CMessageRecord answer;
    long done = 0;
    for (int i = t * 97; !stop.load(std::memory_order_relaxed); ++i) {
      if (!c.Request(SaveRequest(i), answer) || answer.dest != "Y") break;
      c.changes.clear();
      ++done;
    }
    return done;
  });
}

// A copy of account set `set`'s file taken while the server runs.
std::string CopyOf(const SetsFixture& f, int set) {
  const std::string copy = f.server.dir() + "/direct" + std::to_string(set) + ".mdb";
  bench::CopyDatabase(f.File(set), copy);
  return copy;
}

// The files of the direct saves, with kClients writers each.
struct DirectFiles {
  std::vector<std::vector<std::unique_ptr<bench::DirectSaver>>> writers;
  std::vector<std::unique_ptr<std::mutex>> turns;  // one writer of a file at a time
  bool ok = true;

  explicit DirectFiles(const SetsFixture& f) {
    for (int set = 1; set <= kSets; ++set) {
      const std::string path = CopyOf(f, set);
      writers.emplace_back();
      turns.push_back(std::make_unique<std::mutex>());
      for (int i = 0; i < kClients; ++i) {
        writers.back().push_back(std::make_unique<bench::DirectSaver>(path, "FULL"));
        ok = ok && writers.back().back()->ok();
      }
    }
  }
};

// Saves per second of the writers of files 1 .. `files`, all at once for RoundSeconds().
double DirectRound(DirectFiles& d, int files) {
  return bench::PerSecond(files * kClients, RoundSeconds(), [&](int k, const std::atomic<bool>& stop) {
    const int t = k % kClients;
    bench::DirectSaver& w = *d.writers[static_cast<size_t>(k / kClients)][static_cast<size_t>(t)];
    std::mutex& turn = *d.turns[static_cast<size_t>(k / kClients)];
    long done = 0;
    for (int i = t * 97; !stop.load(std::memory_order_relaxed); ++i) {
      std::lock_guard<std::mutex> mine(turn);
      if (!w.Save(i, Rows(), NowStamp())) break;
      ++done;
    }
    return done;
  });
}

void SetsAgainstDirectFiles() {
  SetsFixture f;
  if (!f.ok) {
    std::printf("account sets side by side: skipped (the server did not start or its clients could not log in)\n");
    return;
  }
  DirectFiles direct(f);
  if (!direct.ok) {
    std::printf("account sets side by side: skipped (the copies of the files could not be opened)\n");
    return;
  }
  std::vector<double> one_set, four_sets, server_ratios, one_file, four_files, direct_ratios;
  for (int round = 0; round < Rounds(); ++round) {
    bench::PrintLoadAverage();
    const double one = ServerRound(f, 1);
    const double four = ServerRound(f, kSets);
    const double file = DirectRound(direct, 1);
    const double files = DirectRound(direct, kSets);
    std::printf("round %d: server one set %.0f/s, four sets %.0f/s (%.2fx); direct one file %.0f/s, four files "
                "%.0f/s (%.2fx)\n",
                round + 1, one, four, one > 0 ? four / one : 0, file, files, file > 0 ? files / file : 0);
    std::fflush(stdout);
    if (one <= 0 || file <= 0) continue;
    one_set.push_back(one);
    four_sets.push_back(four);
    server_ratios.push_back(four / one);
    one_file.push_back(file);
    four_files.push_back(files);
    direct_ratios.push_back(files / file);
  }
  if (server_ratios.empty()) {
    std::printf("account sets side by side: no save was answered\n");
    return;
  }
  const double server = bench::Median(server_ratios), disk = bench::Median(direct_ratios);
  std::printf("\nsaves, one SQLite account set alone, %d clients: %.0f/s; %d sets at once, %d clients each: %.0f/s "
              "in all; ratio %.2fx\n",
              kClients, bench::Median(one_set), kSets, kClients, bench::Median(four_sets), server);
  std::printf("SQLite directly, WAL FULL, %d writers per file: one file %.0f/s; %d files at once %.0f/s in all; "
              "ratio %.2fx\n",
              kClients, bench::Median(one_file), kSets, bench::Median(four_files), disk);
  std::printf("the server's ratio against the direct ratio: %.2fx (targets: server ratio >= 2x on 8 or more cores, "
              "this machine has %u; where the disk gives less, >= 0.9x of the direct ratio) (medians of %zu "
              "rounds)\n",
              disk > 0 ? server / disk : 0, std::thread::hardware_concurrency(), server_ratios.size());
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0) g_smoke = true;
    if (std::strncmp(argv[i], "--seconds=", 10) == 0) g_round_seconds = std::atof(argv[i] + 10);
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) g_rounds = std::atoi(argv[i] + 9);
  }
  SetsAgainstDirectFiles();
  return 0;
}
