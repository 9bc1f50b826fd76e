// Reads beside the set's thread, on the real server over loopback, against baselines
// measured in the same run:
//  - reads by key with 1, 8 and 64 clients against `pgbench -S` with as many clients on the
//    local PostgreSQL test server, with lean clients and with clients that decode each
//    answer fully as a client program does (target: at least 1.0 x at 8 and at 64 with the
//    decoding ones);
//  - round trips of a request that touches no database against a plain TCP echo of the same
//    bytes, 1, 8 and 64 clients (target: at most 2 x the echo's time);
//  - the login synchronisation of 100,000 rows (from the login's answer to "END", and the
//    whole login) against reading the same rows straight from the account set's file, each
//    alone (target: at most 2 x), and the read p99 of 8 other clients while one runs
//    against their p99 without it (target: at most 2 x);
//  - reads by key on a PostgreSQL account set through ODBC against `pgbench -S`, 1, 8 and
//    64 clients (targets: at least 0.8 x at 8 and 1.0 x at 64, although a read crosses two
//    network hops, client to server and server to PostgreSQL, where pgbench crosses one), with the
//    ratio that a hop costing no more than an echo of the request would leave: pgbench's
//    latency and the echo's added (1 / (1 + pgbench's rate / the echo's)), the bound of any
//    server between the clients and the database while the machine has cores to spare,
//    measured after the server's rounds in rounds of its own (pgbench, then the echo);
//  - the read p99 of one client with 500, 2,000 and 5,000 idle logged-in connections beside
//    it against the same client on a server without them (target: at most 1.5 x), and the
//    server's CPU over 10 s with the 5,000 (target: below 1% of one core).
// Every pair is measured in alternating rounds and the ratio printed is the median of the
// rounds', so that the load of other work on the machine weighs little. The clients send
// frames rendered beforehand and read the answers' frames, as the echo's clients do, so
// that the figures are the server's. The PostgreSQL parts need the test cluster's
// environment (scripts/pg-cluster.sh). "--smoke" runs every part briefly; "--only=reads",
// "nodb", "sync", "odbc" or "idle" runs one part.
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_server.h"
#include "bench/bench_support.h"
#include "bench/wire_load.h"
#include "message/text_utils.h"
#include "net/frame.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "platform/text.h"
#include "tables/partners/DistrictCode.h"
#include "tables/system/Admin.h"
#include "tables/system/UserInfo.h"
#include "tests/support/db_fixture.h"
#include "tests/support/server_process.h"

namespace {

using bench::Frame;
using bench::LoginTimes;
using bench::NoDbRequest;
using bench::RawClient;
using bench::RawLogin;
using bench::ReadFrames;
using bench::ReadServer;
using testsupport::ServerProcess;
using Clock = std::chrono::steady_clock;

constexpr int kMaxClients = 64;
constexpr int kSyncRows = 100000;
constexpr int kOtherReaders = 8;

bool g_smoke = false;
int Rounds() { return g_smoke ? 1 : 5; }
double g_round_seconds = 0;  // "--seconds=N": each round that long (for a profile)
double RoundSeconds() { return g_round_seconds > 0 ? g_round_seconds : g_smoke ? 0.2 : 1.5; }

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

using bench::Median;

double Percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(static_cast<double>(v.size() - 1) * p)];
}

// bench::RoundTrips for a round of RoundSeconds().
double RoundTrips(std::vector<std::unique_ptr<RawClient>>& pool, int clients, const std::vector<std::string>& frames,
                  std::vector<double>* latencies = nullptr, const std::atomic<bool>* until = nullptr,
                  bool decode = false) {
  return bench::RoundTrips(pool, clients, frames, RoundSeconds(), latencies, until, decode);
}

// Round trips per second of `clients` echo connections sending `frame`.
double EchoTrips(std::vector<plat::TcpSocket>& sockets, int clients, const std::string& frame) {
  return bench::PerSecond(clients, RoundSeconds(), [&](int t, const std::atomic<bool>& stop) {
    plat::TcpSocket& s = sockets[static_cast<size_t>(t)];
    std::string buffer(frame.size(), '\0');
    long done = 0;
    while (!stop.load(std::memory_order_relaxed)) {
      long sent = 0;
      while (sent < static_cast<long>(frame.size())) {
        long k = s.SendSome(frame.data() + sent, static_cast<long>(frame.size()) - sent);
        if (k < 0) s.WaitWritable(std::chrono::milliseconds(50)); else sent += k;
      }
      long got = 0;
      while (got < static_cast<long>(frame.size())) {
        long k = s.Receive(buffer.data() + got, static_cast<long>(frame.size()) - got);
        if (k == plat::TcpSocket::kWouldBlock) {
          s.WaitReadable(std::chrono::milliseconds(50));
        } else if (k <= 0) {
          return 0L;  // a broken echo counts none of its round trips
        } else {
          got += k;
        }
      }
      ++done;
    }
    return done;
  });
}

// Transactions per second of `pgbench -S` with `clients` on the test cluster, each client
// running `each` transactions (so that the time its connections take to open does not
// count); 0 without the cluster. The tables are made once.
double PgbenchSelect(int clients, long each, const std::string& dir) {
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
  if (!run({"-S", "-n", "-c", n, "-j", n, "-t", std::to_string(std::max(each, 20L))})) return 0;
  std::ifstream out(dir + "/pgbench.out");
  std::string line;
  double tps = 0;
  while (std::getline(out, line)) {
    size_t at = line.find("tps = ");
    if (at != std::string::npos) tps = std::atof(line.c_str() + at + 6);
  }
  return tps;
}

// Reads by key against pgbench -S; every client count in alternating rounds.
void ReadsAgainstPgbench(bool postgres, const std::vector<int>& counts, const char* what, const char* target) {
  ReadServer s(postgres, *std::max_element(counts.begin(), counts.end()));
  if (!s.ok) {
    std::printf("%s: skipped (the server did not start)\n", what);
    return;
  }
  const std::vector<std::string> frames = ReadFrames();
  // On PostgreSQL: an echo of the request beside, for the ratio that one more hop leaves.
  bench::EchoServer echo;
  std::vector<plat::TcpSocket> echoes(postgres ? static_cast<size_t>(*std::max_element(counts.begin(), counts.end())) : 0);
  for (plat::TcpSocket& socket : echoes) {
    std::string error;
    if (!plat::ConnectTcp("127.0.0.1", echo.port(), socket, &error)) echoes.clear();
  }
  for (int n : counts) {
    std::vector<double> ratios, decoded_ratios, ours, decoding, theirs, hop_bounds;
    bench::PrintLoadAverage();
    for (int round = 0; round < Rounds(); ++round) {
      const double wire = RoundTrips(s.clients, n, frames);
      const double decoded = RoundTrips(s.clients, n, frames, nullptr, nullptr, true);
      // As much work for pgbench as the round did.
      const double tps = PgbenchSelect(n, static_cast<long>(wire * RoundSeconds() / n), s.server.dir());
      if (tps <= 0) break;
      ours.push_back(wire);
      decoding.push_back(decoded);
      theirs.push_back(tps);
      ratios.push_back(wire / tps);
      decoded_ratios.push_back(decoded / tps);
    }
    // The bound in rounds of its own after those: rounds of the echo between the server's
    // rounds slowed the server's next ones (0.82-0.86 x against 0.90 x without them).
    for (size_t round = 0; !echoes.empty() && round < ratios.size(); ++round) {
      const double tps = PgbenchSelect(n, static_cast<long>(Median(ours) * RoundSeconds() / n), s.server.dir());
      if (tps <= 0) break;
      hop_bounds.push_back(1.0 / (1.0 + tps / EchoTrips(echoes, n, frames[0])));
    }
    if (ratios.empty()) {
      std::printf("%s, %d clients: %.0f/s, decoding clients %.0f/s; pgbench -S skipped (no PostgreSQL test "
                  "server)\n",
                  what, n, RoundTrips(s.clients, n, frames), RoundTrips(s.clients, n, frames, nullptr, nullptr, true));
      continue;
    }
    std::printf("%s, %d clients: %.0f/s, decoding clients %.0f/s; pgbench -S -c %d: %.0f tps; ratio %.2fx, "
                "decoding %.2fx (median of %zu rounds)%s\n",
                what, n, Median(ours), Median(decoding), n, Median(theirs), Median(ratios), Median(decoded_ratios),
                ratios.size(), target);
    if (!hop_bounds.empty()) {
      std::printf("  pgbench's latency with an echo hop's added, %d clients: %.2fx (median of %zu rounds)\n", n,
                  Median(hop_bounds), hop_bounds.size());
    }
  }
}

// Round trips of a request that touches no database against the echo of the same bytes.
void NoDatabaseAgainstEcho() {
  ReadServer s(false, kMaxClients);
  if (!s.ok) {
    std::printf("round trips without database: skipped (the server did not start)\n");
    return;
  }
  bench::EchoServer echo;
  std::vector<plat::TcpSocket> sockets(kMaxClients);
  for (plat::TcpSocket& socket : sockets) {
    std::string error;
    if (!plat::ConnectTcp("127.0.0.1", echo.port(), socket, &error)) return;
  }
  const std::vector<std::string> frames = {Frame('X', NoDbRequest())};
  for (int n : {1, 8, 64}) {
    std::vector<double> ratios, ours, theirs;
    bench::PrintLoadAverage();
    for (int round = 0; round < Rounds(); ++round) {
      const double wire = RoundTrips(s.clients, n, frames);
      const double back = EchoTrips(sockets, n, frames[0]);
      ours.push_back(1e6 / wire);
      theirs.push_back(1e6 / back);
      ratios.push_back(back / wire);
    }
    std::printf("round trip without database, %d clients: %.1f us; echo %.1f us; ratio %.2fx (median of %zu rounds)"
                " (target <= 2x)\n",
                n, Median(ours), Median(theirs), Median(ratios), ratios.size());
  }
}



// The synchronisation of kSyncRows rows against the direct read, both alone; then the read
// p99 of kOtherReaders other clients while a synchronisation runs against their p99 in as
// long a time without one.
void SynchronisationAgainstDirectRead() {
  ReadServer s(false, kOtherReaders + 1);
  const int rows = g_smoke ? 5000 : kSyncRows;
  const std::string path = s.server.dir() + "/Data/data1.mdb";
  if (!s.ok || !bench::FillDistricts(path, rows, "S")) {
    std::printf("synchronisation: skipped (the server did not start)\n");
    return;
  }
  const std::vector<std::string> frames = ReadFrames();
  std::vector<std::unique_ptr<RawClient>> others;
  for (int i = 0; i < kOtherReaders; ++i) others.push_back(std::move(s.clients[static_cast<size_t>(i)]));
  const std::string login = "b" + std::to_string(kOtherReaders) + ".pw.1.0.001";
  std::vector<double> sync_ratios, login_ratios, syncs, logins, directs, p99_ratios, busy_p99s, quiet_p99s;
  size_t received = 0;
  bench::PrintLoadAverage();
  for (int round = 0; round < Rounds(); ++round) {
    RawClient user;
    LoginTimes alone;
    if (!user.Connect(s.server.port()) || !RawLogin(user, login, &alone)) {
      std::printf("synchronisation: failed\n");
      return;
    }
    received = alone.rows;
    const auto start = Clock::now();
    const int read = bench::ReadDistrictsDirectly(path);
    const double direct = Seconds(start);
    if (read < rows) {
      std::printf("synchronisation: the direct read found %d rows\n", read);
      return;
    }
    syncs.push_back(alone.sync);
    logins.push_back(alone.login);
    directs.push_back(direct);
    sync_ratios.push_back(alone.sync / direct);
    login_ratios.push_back(alone.login / direct);

    // A synchronisation with the other clients reading all along, then their reads alone
    // for as long.
    std::atomic<bool> done{false};
    std::vector<double> busy;
    std::thread readers([&] { RoundTrips(others, kOtherReaders, frames, &busy, &done); });
    RawClient again;
    LoginTimes beside;
    const bool synced = again.Connect(s.server.port()) && RawLogin(again, login, &beside);
    done = true;
    readers.join();
    std::atomic<bool> quiet_done{false};
    std::vector<double> quiet;
    std::thread quiet_readers([&] { RoundTrips(others, kOtherReaders, frames, &quiet, &quiet_done); });
    std::this_thread::sleep_for(std::chrono::duration<double>(std::max(beside.login, 0.05)));
    quiet_done = true;
    quiet_readers.join();
    if (!synced) continue;
    const double busy_p99 = Percentile(busy, 0.99);
    const double quiet_p99 = Percentile(quiet, 0.99);
    busy_p99s.push_back(busy_p99);
    quiet_p99s.push_back(quiet_p99);
    if (quiet_p99 > 0) p99_ratios.push_back(busy_p99 / quiet_p99);
  }
  std::printf("synchronisation of %d rows (%zu messages, from the login's answer to END): %.3f s; direct read of the "
              "file: %.3f s; ratio %.2fx (median of %zu rounds) (target <= 2x)\n",
              rows, received, Median(syncs), Median(directs), Median(sync_ratios), sync_ratios.size());
  std::printf("the whole login with it (the password check included): %.3f s; ratio %.2fx\n", Median(logins),
              Median(login_ratios));
  std::printf("read p99 of %d other clients during a synchronisation: %.3f ms; without it: %.3f ms; ratio %.2fx "
              "(median of %zu rounds) (target <= 2x)\n",
              kOtherReaders, Median(busy_p99s), Median(quiet_p99s), Median(p99_ratios), p99_ratios.size());
}

// The CPU time the process has used so far, in seconds.
double ProcessCpuSeconds(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t end = text.rfind(')');
  if (end == std::string::npos) return 0;
  std::istringstream fields(text.substr(end + 2));
  std::string field;
  double ticks = 0;
  // After the name: the state is field 3, utime and stime fields 14 and 15.
  for (int n = 3; n <= 15 && (fields >> field); ++n) {
    if (n >= 14) ticks += std::atof(field.c_str());
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// `count` users "i0" .. written straight into the account set's file as copies of the
// logged-in user "b0" (same password), stamped long ago so that no login synchronises them,
// each in a company of its own ("I0" ..) so that no login is announced to another's client.
bool CloneUsers(const std::string& path, int count) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return false;
  sqlite3_busy_timeout(db, 10000);
  bool ok = sqlite3_exec(db,
                         "BEGIN; CREATE TEMP TABLE u AS SELECT * FROM UserInfo WHERE userid = 'b0'; "
                         "CREATE TEMP TABLE c AS SELECT * FROM UserCredential WHERE userid = 'b0'; "
                         "UPDATE u SET updatetime = '20200101-00:00:00';",
                         nullptr, nullptr, nullptr) == SQLITE_OK;
  for (int i = 0; ok && i < count; ++i) {
    const std::string id = "'i" + std::to_string(i) + "'";
    const std::string company = "'I" + std::to_string(i) + "'";
    const std::string sql = "UPDATE u SET userid = " + id + ", username = " + id + ", CompCode = " + company +
                            "; UPDATE c SET userid = " + id + ", CompCode = " + company +
                            "; INSERT INTO UserInfo SELECT * FROM u; INSERT INTO UserCredential SELECT * FROM c;";
    ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ok = sqlite3_exec(db, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
  sqlite3_close_v2(db);
  return ok;
}

// Logs in the users i<from> .. i<to - 1> on connections of their own, 16 at a time, with a
// synchronisation date still to come (nothing to synchronise).
bool ConnectIdle(int port, int from, int to, std::vector<std::unique_ptr<RawClient>>& idle) {
  idle.resize(static_cast<size_t>(to));
  std::atomic<int> next{from};
  std::atomic<bool> ok{true};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&] {
      for (int i = next++; i < to && ok; i = next++) {
        auto c = std::make_unique<RawClient>();
        const std::string n = std::to_string(i);
        if (!c->Connect(port) || !RawLogin(*c, "i" + n + ".pw.1.29991231.I" + n)) {
          ok = false;
          return;
        }
        idle[static_cast<size_t>(i)] = std::move(c);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  return ok;
}

// One client's reads by key on a server with idle logged-in connections beside it against
// the same client on a server without them, in alternating rounds; then the CPU of the
// server with the most of them while nothing happens.
void ReadsBesideIdleConnections() {
  const std::vector<int> levels = g_smoke ? std::vector<int>{0, 50} : std::vector<int>{0, 500, 2000, 5000};
  ReadServer alone(false, 1);
  ReadServer crowd(false, 1);
  if (!alone.ok || !crowd.ok || !CloneUsers(crowd.server.dir() + "/Data/data1.mdb", levels.back())) {
    std::printf("reads beside idle connections: skipped (the server did not start)\n");
    return;
  }
  const std::vector<std::string> frames = ReadFrames();
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int level : levels) {
    if (!ConnectIdle(crowd.server.port(), static_cast<int>(idle.size()), level, idle)) {
      std::printf("reads beside %d idle connections: the logins failed\n", level);
      return;
    }
    std::vector<double> ratios, ours, theirs;
    bench::PrintLoadAverage();
    for (int round = 0; round < Rounds(); ++round) {
      std::vector<double> base, beside;
      RoundTrips(alone.clients, 1, frames, &base);
      RoundTrips(crowd.clients, 1, frames, &beside);
      const double base_p99 = Percentile(base, 0.99);
      const double beside_p99 = Percentile(beside, 0.99);
      if (base_p99 <= 0) continue;
      theirs.push_back(base_p99);
      ours.push_back(beside_p99);
      ratios.push_back(beside_p99 / base_p99);
    }
    std::printf("read p99 of one client beside %d idle logged-in connections: %.3f ms; without them: %.3f ms; "
                "ratio %.2fx (median of %zu rounds) (target <= 1.5x)\n",
                level, Median(ours), Median(theirs), Median(ratios), ratios.size());
  }
  const double seconds = g_smoke ? 2 : 10;
  const double before = ProcessCpuSeconds(crowd.server.pid());
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double used = ProcessCpuSeconds(crowd.server.pid()) - before;
  std::printf("server CPU with %d idle connections over %.0f s: %.3f s, %.2f%% of one core (target < 1%%)\n",
              levels.back(), seconds, used, 100 * used / seconds);
}

}  // namespace

int main(int argc, char** argv) {
  // "--only=reads", "nodb", "sync" or "odbc" runs that part alone.
  // "--clients=1,8" measures those client counts only.
  std::string only;
  std::vector<int> counts = {1, 8, 64};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0) g_smoke = true;
    if (std::strncmp(argv[i], "--only=", 7) == 0) only = argv[i] + 7;
    if (std::strncmp(argv[i], "--seconds=", 10) == 0) g_round_seconds = std::atof(argv[i] + 10);
    if (std::strncmp(argv[i], "--clients=", 10) == 0) counts = bench::ClientCounts(argv[i] + 10, kMaxClients);
  }
  auto part = [&](const char* name) { return only.empty() || only == name; };
  // Every idle connection takes a descriptor here and one in the server, which inherits
  // the limit.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  if (part("reads")) ReadsAgainstPgbench(false, counts, "reads by key", " (target >= 1.0x at 8 and 64)");
  if (part("nodb")) NoDatabaseAgainstEcho();
  if (part("sync")) SynchronisationAgainstDirectRead();
  if (part("idle")) ReadsBesideIdleConnections();
  if (!part("odbc")) return 0;
  if (std::getenv("LEDGER_TEST_PG_DSN") != nullptr) {
    ReadsAgainstPgbench(true, counts, "reads by key on PostgreSQL through ODBC",
                        " (targets >= 0.8x at 8, >= 1.0x at 64)");
  } else {
    std::printf("reads by key on PostgreSQL through ODBC: skipped (no PostgreSQL test server)\n");
  }
  return 0;
}
