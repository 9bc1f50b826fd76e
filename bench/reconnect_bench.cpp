// The time from PostgreSQL being back to the first request served, on the real server over
// loopback with its account set on a PostgreSQL cluster of the benchmark's own, against a
// client that connects to the database directly (a new connection and one query), in the
// same run. The database server stops and starts again after an outage of 0, 2 or 5 s;
// "busy": a client keeps asking through the outage, so the server tries to reconnect all
// the while (backing off from 0.5 s to 10 s); "idle": nothing asks until the database is
// back, so the first request meets the lost connection. Prints each figure's ratio to the
// direct client's. "--smoke" runs the shortest outage once.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_ratio.h"
#include "tables/partners/DistrictCode.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/server_process.h"

namespace {

using testsupport::RecordMessage;
using testsupport::ServerProcess;
using testsupport::SessionClient;
using Clock = std::chrono::steady_clock;

bool g_smoke = false;

CMessageRecord ReadRequest() {
  CDistrictCodeRecord r;
  r.DistCode = "K1";
  r.CompCode = "001";
  return RecordMessage(r, "10", "R1");
}

// The server on the benchmark's own cluster, a row to read, and a logged-in client.
struct Setup {
  std::unique_ptr<testdb::PgCluster> cluster;
  ServerProcess server;
  SessionClient client;
  bool ok = false;

  Setup() {
    std::string why;
    cluster = testdb::PgCluster::Start(&why);
    if (!cluster) {
      std::fprintf(stderr, "no PostgreSQL: %s\n", why.c_str());
      return;
    }
    if (!server.Start(ServerProcess::Config(1, "N", cluster->dsn(), cluster->uid(), cluster->pwd()))) return;
    if (!client.Connect(server.port())) return;
    if (client.Login(std::string("admin.") + ServerProcess::kAdminPassword + ".1.0.001").substr(0, 1) != "Y") return;
    CDistrictCodeRecord r;
    r.DistCode = "K1";
    r.CompCode = "001";
    r.DistName = "kept";
    CMessageRecord reply;
    ok = client.Request(RecordMessage(r, "10", "W1"), reply) && reply.dest == "Y";
    client.changes.clear();
  }

  // Whether a read by key is served (answered and found).
  bool Served() {
    CMessageRecord reply;
    const bool served = client.Request(ReadRequest(), reply) && reply.dest == "Y";
    client.changes.clear();
    return served;
  }

  // Whether a new connection of the benchmark's own answers a query.
  bool DirectlyServed() {
    try {
      auto db = cluster->Connect();
      return !db->Query("SELECT 1", plat::db::RecordsetType::ForwardOnly)->IsEOF();
    } catch (const plat::db::DbError&) {
      return false;
    }
  }
};

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

// One outage: the database server stops, stays away `outage`, and starts again; the client
// asks every 10 ms meanwhile when `busy`. Returns the seconds from the start's end to the
// first time `served` says yes.
template <class Served>
double Outage(Setup& s, std::chrono::milliseconds outage, bool busy, Served served) {
  if (!s.cluster->Halt()) return -1;
  const auto resume_at = Clock::now() + outage;
  do {
    if (busy) s.Served();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (Clock::now() < resume_at);
  if (!s.cluster->Resume()) return -1;
  const auto back = Clock::now();
  while (!served()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return std::chrono::duration<double>(Clock::now() - back).count();
}

void Back(benchmark::State& state, bool through_server, bool busy) {
  Setup& s = TheSetup();
  if (!s.ok) {
    state.SkipWithError("no server on PostgreSQL");
    return;
  }
  const std::chrono::milliseconds outage(state.range(0));
  for (auto _ : state) {
    const double seconds = through_server ? Outage(s, outage, busy, [&] { return s.Served(); })
                                          : Outage(s, outage, false, [&] { return s.DirectlyServed(); });
    if (seconds < 0) {
      state.SkipWithError("the cluster did not stop or start");
      return;
    }
    state.SetIterationTime(seconds);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0) {
      g_smoke = true;
      continue;
    }
    args.push_back(argv[i]);
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  const std::vector<int64_t> outages = g_smoke ? std::vector<int64_t>{0} : std::vector<int64_t>{0, 2000, 5000};
  const int iterations = g_smoke ? 1 : 3;
  struct Kind {
    const char* name;
    bool server, busy;
  };
  const Kind kinds[] = {{"Direct", false, false}, {"ServerIdle", true, false}, {"ServerBusy", true, true}};
  for (int64_t ms : outages) {
    for (const Kind& k : kinds) {
      benchmark::RegisterBenchmark(k.name, [k](benchmark::State& st) { Back(st, k.server, k.busy); })
          ->Arg(ms)
          ->Iterations(iterations)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (int64_t ms : outages) {
    const std::string suffix = "/" + std::to_string(ms) + "/iterations:" + std::to_string(iterations) + "/manual_time";
    const std::string label = "first request served after " + std::to_string(ms / 1000) + " s away";
    reporter.PrintRatio((label + ", idle").c_str(), "ServerIdle" + suffix, "Direct" + suffix);
    reporter.PrintRatio((label + ", busy").c_str(), "ServerBusy" + suffix, "Direct" + suffix);
  }
  benchmark::Shutdown();
  return 0;
}
