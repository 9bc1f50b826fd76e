// Group commit and the password checks, measured on the real server over loopback against
// baselines of the same run:
//  - saves with 1, 8 and 64 clients against the same upserts done directly, one commit
//    each, on a copy of the account set's file in WAL mode with synchronous FULL and NORMAL;
//  - saves on a PostgreSQL account set through ODBC with 1, 8 and 64 clients against
//    pgbench -N with as many clients on the same cluster, in alternating rounds, as many
//    clients logged in as save (each change reaches them all), the ratio the median of the
//    rounds' (targets: at least 0.5 x at 1 client, 0.7 x at 8, 1.0 x at
//    64), when the test cluster's environment is set;
//  - the statements that the server sends to PostgreSQL, from the statement log of a
//    cluster of the bench's own: per save alone, per save in a batch of 8, per read by key;
//  - reads by key of 8 clients while 200 other users log in, 16 at a time, against the same
//    reads without the logins (targets: p99 at most 2 x, slowest read at most 5 x); and the
//    logins' rate against the rate of the password checks alone times the share of the
//    machine that the reads alone leave idle (target: at least 0.8 x);
//  - logins one after another against the time of one verification (target: at most 5 ms
//    more each).
// Prints the rates and their ratios. "--smoke" runs every part briefly; "--only=sqlite",
// "odbc", "statements", "logins" or "during" runs one part.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_ratio.h"
#include "bench/bench_server.h"
#include "bench/bench_support.h"
#include "bench/wire_load.h"
#include "message/text_utils.h"
#include "platform/password_hash.h"
#include "platform/process.h"
#include "platform/task_pool.h"
#include "platform/text.h"
#include "tables/partners/DistrictCode.h"
#include "tables/system/UserInfo.h"
#include "tests/support/db_fixture.h"
#include "tests/support/hold_point.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/server_process.h"

namespace {

using testsupport::RecordMessage;
using testsupport::ServerProcess;
using testsupport::SessionClient;
using Clock = std::chrono::steady_clock;
using bench::AddUsers;
using bench::AdminLogin;
using bench::Median;
using bench::ReadRequest;
using bench::SaveRequest;
using bench::SaveServer;

constexpr int kRows = bench::kDistricts;
constexpr int kMaxClients = 64;
bool g_smoke = false;
std::vector<int> g_counts = {1, 8, 64};  // the ODBC saves' client counts ("--clients=1,8")
int Rounds() { return g_smoke ? 1 : 5; }
double g_round_seconds = 0;  // "--seconds=N": each round that long (for a profile)
double RoundSeconds() { return g_round_seconds > 0 ? g_round_seconds : g_smoke ? 0.3 : 2.0; }

SaveServer& Sqlite() {
  static SaveServer f(false, kMaxClients);
  return f;
}

SaveServer& Postgres() {
  static SaveServer f(true, kMaxClients);
  return f;
}

void WireSaves(benchmark::State& state, SaveServer& f) {
  if (!f.ok) {
    state.SkipWithError("the server did not start");
    return;
  }
  SessionClient& c = *f.clients[static_cast<size_t>(state.thread_index())];
  CMessageRecord reply;
  // What earlier runs left queued for this client (their saves' changes) is taken first,
  // outside the measured loop.
  c.Request(ReadRequest(0), reply);
  c.changes.clear();
  int i = state.thread_index() * 97;
  for (auto _ : state) {
    c.Request(SaveRequest(i++), reply);
    c.changes.clear();  // every save is announced to every client
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_WireSave(benchmark::State& state) { WireSaves(state, Sqlite()); }

// The upsert of a save, done directly on a copy of the account set's file taken while the
// server runs: the row looked up by key, then updated, each save committed alone.
void DirectSaves(benchmark::State& state, const char* synchronous) {
  if (!Sqlite().ok) {
    state.SkipWithError("the server did not start");
    return;
  }
  const std::string copy = Sqlite().server.dir() + "/copy-" + synchronous + ".mdb";
  bench::CopyDatabase(Sqlite().server.dir() + "/Data/data1.mdb", copy);
  bench::DirectSaver saver(copy, synchronous);
  int i = 0;
  for (auto _ : state) saver.Save(i++, kRows, NowStamp());
  state.SetItemsProcessed(state.iterations());
}

void BM_DirectSaveFull(benchmark::State& state) { DirectSaves(state, "FULL"); }
void BM_DirectSaveNormal(benchmark::State& state) { DirectSaves(state, "NORMAL"); }

// Transactions per second of `pgbench -N` with `clients` on the test cluster, each client
// running `each` transactions (so that the time its connections take to open does not
// count), its files in `dir`; 0 without the cluster. Its tables are made once.
double PgbenchTps(int clients, long each, const std::string& dir) {
  const char* bin = std::getenv("LEDGER_TEST_PG_BIN");
  const char* port = std::getenv("LEDGER_TEST_PG_PORT");
  const char* pwd = std::getenv("LEDGER_TEST_PG_PWD");
  if (bin == nullptr || port == nullptr || pwd == nullptr) return 0;
  setenv("PGPASSWORD", pwd, 1);
  auto run = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = {std::string(bin) + "/pgbench", "-h", "127.0.0.1", "-p", port, "-U", "ledger"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("ledger_test");
    plat::ChildProcess p;
    if (!p.Start(argv, dir, dir + "/pgbench.out", dir + "/pgbench.err")) return false;
    return p.Wait() == 0;
  };
  static bool initialised = false;
  if (!initialised && !run({"-i", "-q", "-s", "1"})) return 0;
  initialised = true;
  const std::string n = std::to_string(clients);
  if (!run({"-N", "-n", "-c", n, "-j", n, "-t", std::to_string(std::max(each, 20L))})) return 0;
  std::ifstream out(dir + "/pgbench.out");
  std::string line;
  double tps = 0;
  while (std::getline(out, line)) {
    size_t at = line.find("tps = ");
    if (at != std::string::npos) tps = std::atof(line.c_str() + at + 6);
  }
  return tps;
}

// bench::SaveRound for a round of RoundSeconds().
double SaveRound(SaveServer& s, int clients) { return bench::SaveRound(s, clients, RoundSeconds()); }

// Saves through ODBC against pgbench -N, each client count in alternating rounds.
void OdbcSavesAgainstPgbench() {
  if (std::getenv("LEDGER_TEST_PG_DSN") == nullptr) {
    std::printf("saves on PostgreSQL through ODBC: skipped (no PostgreSQL test server)\n");
    return;
  }
  SaveServer& f = Postgres();
  if (!f.ok) {
    std::printf("saves on PostgreSQL through ODBC: skipped (the server did not start)\n");
    return;
  }
  for (const int n : g_counts) {
    const double target = n >= 64 ? 1.0 : n >= 8 ? 0.7 : 0.5;
    if (!f.Keep(n)) {
      std::printf("saves on PostgreSQL through ODBC, %d clients: the clients could not log in\n", n);
      continue;
    }
    std::vector<double> ours, theirs, ratios;
    bench::PrintLoadAverage();
    for (int round = 0; round < Rounds(); ++round) {
      const double wire = SaveRound(f, n);
      // As much work for pgbench as the round did.
      const double tps = PgbenchTps(n, static_cast<long>(wire * RoundSeconds() / n), f.server.dir());
      if (tps <= 0) break;
      ours.push_back(wire);
      theirs.push_back(tps);
      ratios.push_back(wire / tps);
    }
    if (ratios.empty()) {
      std::printf("saves on PostgreSQL through ODBC, %d clients: pgbench -N failed\n", n);
      continue;
    }
    std::printf("saves on PostgreSQL through ODBC, %d clients: %.0f/s; pgbench -N -c %d: %.0f tps; ratio %.2fx "
                "(median of %zu rounds) (target >= %.1fx)\n",
                n, Median(ours), n, Median(theirs), Median(ratios), ratios.size(), target);
  }
}

// The statements that the server sends to PostgreSQL, counted from the statement log of a
// cluster of the bench's own (log_statement = all): per save alone, per save of a batch of
// 8 saves, per read by key on a reader connection. Each count lies between two marks that
// the bench's own connection writes into the log.
class StatementCount {
 public:
  static constexpr int kAlone = 20;
  static constexpr int kBatch = 8;
  static constexpr int kReads = 20;

  void Run() {
    std::string why;
    cluster_ = testdb::PgCluster::Start(&why);
    if (!cluster_) {
      std::printf("statements per request: skipped (%s)\n", why.c_str());
      return;
    }
    own_ = cluster_->Connect();
    own_->ExecuteBound("ALTER SYSTEM SET log_statement = 'all'", {});
    own_->QueryBound("SELECT pg_reload_conf()", {}, plat::db::RecordsetType::ForwardOnly);
    const std::string holds = server_.dir() + "/holds";
    std::filesystem::create_directories(holds);
    server_.SetHoldDir(holds);
    testsupport::HoldPoint commit(holds, "commit");
    // Account set 1 on the cluster, whose held commit of a blocker's save gathers the batch
    // that follows on its thread; account set 2 on SQLite.
    if (!server_.Start(ServerProcess::Config(2, "N", cluster_->dsn(), cluster_->uid(), cluster_->pwd()))) {
      std::printf("statements per request: skipped (the server did not start)\n");
      return;
    }
    auto admin = std::make_unique<SessionClient>();
    std::vector<std::unique_ptr<SessionClient>> savers;
    if (!admin->Connect(server_.port()) || admin->Login(AdminLogin()).substr(0, 1) != "Y" ||
        !AddUsers(*admin, "s", kBatch + 1) || !bench::ConnectUsers(server_, "s", kBatch + 1, savers)) {
      std::printf("statements per request: skipped (the logins failed)\n");
      return;
    }
    // The last one's save is held at its commit while the batch gathers.
    std::unique_ptr<SessionClient> blocker = std::move(savers.back());
    savers.pop_back();
    CMessageRecord reply;
    for (int i = 0; i < kReads; ++i) admin->Request(SaveRequest(i), reply);  // rows, statements prepared
    admin->Request(ReadRequest(0), reply);

    Mark("alone");
    for (int i = 0; i < kAlone; ++i) admin->Request(SaveRequest(i), reply);
    const double alone = static_cast<double>(Since("alone")) / kAlone;

    commit.Arm();
    blocker->SendMessage(SaveRequest(0), 'X');
    if (!commit.WaitHeld()) return;
    for (int i = 0; i < kBatch; ++i) SendQueued(*savers[static_cast<size_t>(i)], SaveRequest(100 + i));
    Mark("batch");
    commit.Disarm();
    commit.Release();
    // Each client's answer, after the changes of the others' saves that reach it.
    while (blocker->Next(reply) && reply.msgcode == "TS") {
    }
    for (auto& c : savers) {
      while (c->Next(reply) && reply.msgcode == "TS") {
      }
    }
    const double batched = static_cast<double>(Since("batch")) / kBatch;

    Mark("reads");
    for (int i = 0; i < kReads; ++i) admin->Request(ReadRequest(i), reply);
    const double reads = static_cast<double>(Since("reads")) / kReads;
    std::printf("\nstatements to PostgreSQL from its statement log: %.2f per save alone, %.2f per save in a batch of "
                "%d, %.2f per read by key (targets: at most 2 per save in a batch, aim 1; 1 per read)\n",
                alone, batched, kBatch, reads);
  }

 private:
  // Sends `request`, then waits until the worker has queued it for the set's thread (it
  // answers a download of a missing file itself, after what came before).
  static void SendQueued(SessionClient& c, const CMessageRecord& request) {
    c.SendMessage(request, 'X');
    c.SendFrame('K', "no-such-file");
    testsupport::Frame refused;
    c.NextFrame("L", refused);
  }
  void Mark(const std::string& name) {
    own_->QueryBound("SELECT 'ledger bench mark " + name + "'", {}, plat::db::RecordsetType::ForwardOnly);
  }
  // The statements logged after the mark `name`, up to a new mark that ends the count.
  long Since(const std::string& name) {
    Mark(name + " end");
    const std::string log = cluster_->ServerLog();
    const size_t from = log.find("ledger bench mark " + name + "'");
    const size_t to = log.find("ledger bench mark " + name + " end'");
    if (from == std::string::npos || to == std::string::npos) return -1;
    long count = 0;
    size_t at = log.find('\n', from);
    while (at != std::string::npos && at < to) {
      const size_t next = log.find('\n', at + 1);
      const std::string line = log.substr(at + 1, (next == std::string::npos ? log.size() : next) - at - 1);
      if (line.find("LOG:  statement: ") != std::string::npos || line.find("LOG:  execute ") != std::string::npos) {
        if (line.find("ledger bench mark") == std::string::npos) ++count;
      }
      at = next;
    }
    return count;
  }

  std::unique_ptr<testdb::PgCluster> cluster_;
  std::unique_ptr<plat::db::Database> own_;
  ServerProcess server_;
};

double Rate(const RatioReporter& r, const std::string& name) {
  const double t = r.Time(name);
  return t > 0 ? 1e9 / t : 0;
}

void PrintSaves(const RatioReporter& r) {
  const double full = Rate(r, "BM_DirectSaveFull/real_time");
  const double normal = Rate(r, "BM_DirectSaveNormal/real_time");
  std::printf("\nsaves, direct on a copy of the file, one commit each: WAL FULL %.0f/s, WAL NORMAL %.0f/s\n", full,
              normal);
  for (int n : {1, 8, 64}) {
    const double wire = Rate(r, "BM_WireSave/real_time/threads:" + std::to_string(n));
    if (wire <= 0 || full <= 0 || normal <= 0) continue;
    std::printf("saves, %d clients: %.0f/s; against direct WAL FULL %.2fx, against direct WAL NORMAL %.2fx%s\n", n, wire,
                wire / full, wire / normal, n == 8 ? " (targets >= 1.5x, >= 0.3x)" : "");
  }
}

BENCHMARK(BM_WireSave)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();
BENCHMARK(BM_DirectSaveFull)->UseRealTime();
BENCHMARK(BM_DirectSaveNormal)->UseRealTime();

// Reads by key of 8 clients, alone and while 200 other users log in, 16 at a time.
struct ReadFigures {
  double reads_per_second = 0;
  double p99_ms = 0;
  double max_ms = 0;
  double logins_per_second = 0;
};

class LoginLoad {
 public:
  static constexpr int kReaders = 8;
  static constexpr int kLogins = 200;
  static constexpr int kAtOnce = 16;

  bool Start() {
    if (!server_.Start()) return false;
    // The districts carry an old stamp, so a login of today's clients synchronises only
    // the rows changed today (the users).
    auto admin = std::make_unique<SessionClient>();
    if (!admin->Connect(server_.port()) || admin->Login(AdminLogin()).substr(0, 1) != "Y") return false;
    CMessageRecord reply;
    for (int i = 0; i < kRows; ++i) {
      CDistrictCodeRecord r;
      r.DistCode = "D" + std::to_string(i);
      r.CompCode = "001";
      r.DistName = "district";
      if (!admin->Request(RecordMessage(r, "10", "W1"), reply)) return false;
    }
    sqlite3* db = nullptr;
    sqlite3_open_v2((server_.dir() + "/Data/data1.mdb").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_busy_timeout(db, 10000);
    sqlite3_exec(db, "UPDATE DistrictCode SET updatetime = '20200101-00:00:00'", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);
    if (!AddUsers(*admin, "r", kReaders) || !AddUsers(*admin, "l", kLogins)) return false;
    admin.reset();
    return bench::ConnectUsers(server_, "r", kReaders, readers_);
  }

  // Reads alone for `seconds`, or reads while the users log in; no reads when `readers` is
  // false.
  ReadFigures Run(bool with_logins, double seconds, bool readers = true) {
    std::atomic<bool> stop{false};
    std::vector<std::vector<double>> latencies(kReaders);
    std::vector<std::thread> threads;
    for (int t = 0; t < (readers ? kReaders : 0); ++t) {
      threads.emplace_back([&, t] {
        SessionClient& c = *readers_[static_cast<size_t>(t)];
        CMessageRecord reply;
        for (int i = t * 131; !stop.load(); ++i) {
          const auto start = Clock::now();
          if (!c.Request(ReadRequest(i), reply)) return;
          latencies[static_cast<size_t>(t)].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
          c.changes.clear();
        }
      });
    }
    const auto start = Clock::now();
    ReadFigures f;
    if (with_logins) {
      std::atomic<int> next{0};
      std::atomic<int> accepted{0};
      std::vector<std::thread> logins;
      const std::string today = NowStamp().substr(0, 8);
      for (int t = 0; t < kAtOnce; ++t) {
        logins.emplace_back([&] {
          for (int n = next++; n < kLogins; n = next++) {
            SessionClient c;
            if (!c.Connect(server_.port())) continue;
            if (c.Login("l" + std::to_string(n) + ".pw.1." + today + ".001").substr(0, 1) == "Y") ++accepted;
          }
        });
      }
      for (std::thread& t : logins) t.join();
      f.logins_per_second = accepted.load() / std::chrono::duration<double>(Clock::now() - start).count();
    } else {
      std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
    stop = true;
    for (std::thread& t : threads) t.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> all;
    for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    if (all.empty()) return f;
    std::sort(all.begin(), all.end());
    f.reads_per_second = static_cast<double>(all.size()) / elapsed;
    f.p99_ms = all[static_cast<size_t>(static_cast<double>(all.size() - 1) * 0.99)];
    f.max_ms = all.back();
    return f;
  }

 private:
  ServerProcess server_;
  std::vector<std::unique_ptr<SessionClient>> readers_;
};

// The time of one password verification of the server's own cost, one straight after
// another, in seconds.
double VerificationSeconds() {
  const std::string hash = plat::HashPassword("pw");
  const int runs = g_smoke ? 2 : 10;
  const auto start = Clock::now();
  for (int i = 0; i < runs; ++i) plat::VerifyPassword(hash, "pw");
  return std::chrono::duration<double>(Clock::now() - start).count() / runs;
}

// Verifications per second of `threads` side by side, as the server's password threads run
// them, on this machine as loaded now.
double ParallelVerificationsPerSecond(unsigned threads) {
  const std::string hash = plat::HashPassword("pw");
  const int each = g_smoke ? 2 : 8;
  const auto start = Clock::now();
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < each; ++i) plat::VerifyPassword(hash, "pw");
    });
  }
  for (std::thread& w : workers) w.join();
  return threads * each / std::chrono::duration<double>(Clock::now() - start).count();
}

// Logins one after another, each on a new connection closed after its "END", each followed
// by one verification here. That one meets what the server's check meets, a verification
// after a pause: one straight after another finds its memory still in the caches and
// takes a fraction of the time (printed too). Rounds alternate; the figures are the
// medians of the rounds' medians. What a login costs besides its verification is the
// difference.
void LoginsOneAfterAnother() {
  ServerProcess server;
  if (!server.Start()) {
    std::printf("logins one after another: skipped (the server did not start)\n");
    return;
  }
  {
    SessionClient admin;
    if (!admin.Connect(server.port()) || admin.Login(AdminLogin()).substr(0, 1) != "Y" ||
        !AddUsers(admin, "s", 1)) {
      std::printf("logins one after another: skipped (no user)\n");
      return;
    }
  }
  const int total = g_smoke ? 20 : 1000;
  const int rounds = g_smoke ? 2 : 5;
  const std::string today = NowStamp().substr(0, 8);
  const std::string hash = plat::HashPassword("pw");
  auto ms_since = [](Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  std::vector<double> logins, verifications, overheads, back_to_back;
  int refused = 0;
  for (int round = 0; round < rounds; ++round) {
    std::vector<double> login_ms, verify_ms;
    for (int i = 0; i < total / rounds; ++i) {
      auto start = Clock::now();
      {
        SessionClient c;
        if (!c.Connect(server.port()) || c.Login("s0.pw.1." + today + ".001").substr(0, 1) != "Y") ++refused;
      }
      login_ms.push_back(ms_since(start));
      start = Clock::now();
      plat::VerifyPassword(hash, "pw");
      verify_ms.push_back(ms_since(start));
    }
    logins.push_back(Median(login_ms));
    verifications.push_back(Median(verify_ms));
    overheads.push_back(logins.back() - verifications.back());
    back_to_back.push_back(VerificationSeconds() * 1e3);
  }
  std::printf("\n%d logins one after another: %.2f ms each; one verification after a pause %.2f ms (straight "
              "after another %.2f ms); the rest %.2f ms per login (median of %d rounds) (target <= 5 ms)\n",
              total, Median(logins), Median(verifications), Median(back_to_back), Median(overheads), rounds);
  if (refused != 0) std::printf("  %d of them refused\n", refused);
}

// The machine's CPU time so far, all cores: idle (waiting for I/O included) and in all.
struct CpuTimes {
  double idle = 0;
  double total = 0;
};

CpuTimes MachineCpu() {
  std::ifstream in("/proc/stat");
  std::string name;
  in >> name;  // "cpu": the sum over the cores
  CpuTimes t;
  double value = 0;
  for (int field = 0; field < 8 && (in >> value); ++field) {
    t.total += value;
    if (field == 3 || field == 4) t.idle += value;  // idle, iowait
  }
  return t;
}

// In alternating rounds: reads alone, reads while the users log in, and the password
// checks alone (as many threads as the server's pool, nothing else). The logins' rate is
// held against the rate the checks reach alone times the share of the machine that the
// reads alone leave idle.
void ReadsWhileLoggingIn() {
  LoginLoad load;
  if (!load.Start()) {
    std::printf("reads during logins: skipped (the server did not start)\n");
    return;
  }
  const unsigned pool = plat::TaskPool::DefaultSize();
  const int rounds = g_smoke ? 1 : 3;
  std::vector<double> quiet_p99, quiet_max, busy_p99, busy_max, quiet_rate, busy_rate, p99_ratios, max_ratios;
  std::vector<double> logins, checks, idle_shares, login_ratios;
  for (int round = 0; round < rounds; ++round) {
    bench::PrintLoadAverage();
    const CpuTimes before = MachineCpu();
    const ReadFigures quiet = load.Run(false, g_smoke ? 0.5 : 3.0);
    const CpuTimes after = MachineCpu();
    const ReadFigures busy = load.Run(true, 0);
    const double alone = ParallelVerificationsPerSecond(pool);
    const double idle = after.total > before.total ? (after.idle - before.idle) / (after.total - before.total) : 0;
    if (quiet.p99_ms <= 0 || quiet.max_ms <= 0) continue;
    quiet_p99.push_back(quiet.p99_ms);
    quiet_max.push_back(quiet.max_ms);
    quiet_rate.push_back(quiet.reads_per_second);
    busy_p99.push_back(busy.p99_ms);
    busy_max.push_back(busy.max_ms);
    busy_rate.push_back(busy.reads_per_second);
    p99_ratios.push_back(busy.p99_ms / quiet.p99_ms);
    max_ratios.push_back(busy.max_ms / quiet.max_ms);
    logins.push_back(busy.logins_per_second);
    checks.push_back(alone);
    idle_shares.push_back(idle);
    if (alone * idle > 0) login_ratios.push_back(busy.logins_per_second / (alone * idle));
  }
  if (p99_ratios.empty()) {
    std::printf("reads during logins: no reads were answered\n");
    return;
  }
  std::printf("\nreads by key, 8 clients: alone %.0f/s, p99 %.2f ms, slowest %.2f ms\n", Median(quiet_rate),
              Median(quiet_p99), Median(quiet_max));
  std::printf("reads by key, 8 clients, while %d users log in %d at a time: %.0f/s, p99 %.2f ms, slowest %.2f ms\n",
              LoginLoad::kLogins, LoginLoad::kAtOnce, Median(busy_rate), Median(busy_p99), Median(busy_max));
  std::printf("read p99 during logins %.2fx (target <= 2x), slowest read %.2fx (target <= 5x) (medians of %zu "
              "rounds)\n",
              Median(p99_ratios), Median(max_ratios), p99_ratios.size());
  std::printf("logins %.1f/s; %u threads checking passwords alone %.1f/s; the reads alone leave %.0f%% of the "
              "machine idle; logins against checks x idle share %.2fx (target >= 0.8x)\n",
              Median(logins), pool, Median(checks), 100 * Median(idle_shares), Median(login_ratios));
}

}  // namespace

int main(int argc, char** argv) {
  // "--only=sqlite", "odbc", "statements", "logins" (one after another) or "during" (reads
  // while users log in) runs that part alone.
  std::string only;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0) {
      g_smoke = true;
      continue;
    }
    if (std::strncmp(argv[i], "--only=", 7) == 0) {
      only = argv[i] + 7;
      continue;
    }
    if (std::strncmp(argv[i], "--seconds=", 10) == 0) {
      g_round_seconds = std::atof(argv[i] + 10);
      continue;
    }
    if (std::strncmp(argv[i], "--clients=", 10) == 0) {
      g_counts = bench::ClientCounts(argv[i] + 10, kMaxClients);
      continue;
    }
    args.push_back(argv[i]);
  }
  auto part = [&](const char* name) { return only.empty() || only == name; };
  std::string min_time = "--benchmark_min_time=0.05";
  if (g_smoke) args.push_back(min_time.data());
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (part("sqlite")) {
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintSaves(reporter);
  }
  if (part("odbc")) OdbcSavesAgainstPgbench();
  if (part("statements")) StatementCount().Run();
  if (part("logins")) LoginsOneAfterAnother();
  if (part("during")) ReadsWhileLoggingIn();
  benchmark::Shutdown();
  return 0;
}
