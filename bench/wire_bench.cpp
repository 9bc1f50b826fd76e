// The real server over loopback: round trips of a request that touches no database with
// 1, 8 and 64 clients against a plain TCP echo of the same bytes; reads by key and saves
// with 8 clients against the same work done directly on the account set's SQLite file
// (and against pgbench -S -c 8 on the local PostgreSQL server when it is there). Prints
// the ratios.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_ratio.h"
#include "bench/bench_server.h"
#include "bench/bench_support.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "platform/text.h"
#include "tables/partners/DistrictCode.h"
#include "tables/system/UserInfo.h"
#include "tests/support/server_process.h"

namespace {

using testsupport::RecordMessage;
using testsupport::ServerProcess;
using testsupport::SessionClient;

constexpr int kRows = 1000;
constexpr int kMaxClients = 64;

std::string Code(int i) { return "D" + std::to_string(i % kRows); }

CDistrictCodeRecord Row(int i) {
  CDistrictCodeRecord r;
  r.DistCode = Code(i);
  r.CompCode = "001";
  r.DistName = "name" + std::to_string(i % 7);
  return r;
}

// A request of a table code that no table has: answered without touching a database.
CMessageRecord NoDbRequest() {
  CMessageRecord m;
  m.msgtype = "1Z";
  m.msgcode = "R1";
  m.socketmsg = "x";
  return m;
}


// One server and one echo for the whole run, with kMaxClients logged-in users.
struct Fixture {
  ServerProcess server;
  bench::EchoServer echo;
  std::vector<std::unique_ptr<SessionClient>> clients;
  std::vector<plat::TcpSocket> echo_clients;
  std::string request_frame;  // the bytes of one "1Z" request as the clients send them
  std::string data_file;
  bool ok = false;

  Fixture() {
    if (!server.Start()) return;
    auto admin = std::make_unique<SessionClient>();
    if (!admin->Connect(server.port())) return;
    admin->Login(std::string("admin.") + ServerProcess::kAdminPassword + ".1.0.001");
    CMessageRecord reply;
    if (!bench::AddUsers(*admin, "b", kMaxClients)) return;
    for (int i = 0; i < kRows; ++i) admin->Request(RecordMessage(Row(i), "10", "W1"), reply);
    admin.reset();
    for (int i = 0; i < kMaxClients; ++i) {
      auto c = std::make_unique<SessionClient>();
      if (!c->Connect(server.port())) return;
      if (c->Login("b" + std::to_string(i) + ".pw.1.0.001").substr(0, 1) != "Y") return;
      clients.push_back(std::move(c));
      plat::TcpSocket s;
      std::string error;
      if (!plat::ConnectTcp("127.0.0.1", echo.port(), s, &error)) return;
      echo_clients.push_back(std::move(s));
    }
    std::string wire;
    NoDbRequest().ToWireText(wire);
    request_frame = "++X" + std::string(5 - std::to_string(wire.size()).size(), '0') + std::to_string(wire.size()) + wire;
    data_file = server.dir() + "/Data/data1.mdb";
    ok = true;
  }
};

Fixture& F() {
  static Fixture f;
  return f;
}

bool Ready(benchmark::State& state) {
  if (F().ok) return true;
  state.SkipWithError("the server did not start");
  return false;
}

void BM_WireNoDb(benchmark::State& state) {
  if (!Ready(state)) return;
  SessionClient& c = *F().clients[static_cast<size_t>(state.thread_index())];
  CMessageRecord reply;
  const CMessageRecord request = NoDbRequest();
  for (auto _ : state) c.Request(request, reply);
  c.changes.clear();
  state.SetItemsProcessed(state.iterations());
}

void BM_Echo(benchmark::State& state) {
  if (!Ready(state)) return;
  plat::TcpSocket& s = F().echo_clients[static_cast<size_t>(state.thread_index())];
  const std::string& bytes = F().request_frame;
  std::string buffer(bytes.size(), '\0');
  for (auto _ : state) {
    long sent = 0;
    while (sent < static_cast<long>(bytes.size())) {
      long k = s.SendSome(bytes.data() + sent, static_cast<long>(bytes.size()) - sent);
      if (k < 0) s.WaitWritable(std::chrono::milliseconds(50)); else sent += k;
    }
    long got = 0;
    while (got < static_cast<long>(bytes.size())) {
      long k = s.Receive(buffer.data() + got, static_cast<long>(bytes.size()) - got);
      if (k == plat::TcpSocket::kWouldBlock) s.WaitReadable(std::chrono::milliseconds(50));
      else if (k <= 0) return state.SkipWithError("echo closed");
      else got += k;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_WireRead(benchmark::State& state) {
  if (!Ready(state)) return;
  SessionClient& c = *F().clients[static_cast<size_t>(state.thread_index())];
  CMessageRecord reply;
  int i = state.thread_index() * 97;
  for (auto _ : state) {
    CDistrictCodeRecord key;
    key.DistCode = Code(i++);
    key.CompCode = "001";
    c.Request(RecordMessage(key, "10", "R1"), reply);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_WireSave(benchmark::State& state) {
  if (!Ready(state)) return;
  SessionClient& c = *F().clients[static_cast<size_t>(state.thread_index())];
  CMessageRecord reply;
  int i = state.thread_index() * 97;
  for (auto _ : state) {
    c.Request(RecordMessage(Row(i++), "10", "W1"), reply);
    if (c.changes.size() > 1000) c.changes.clear();  // every save is announced to every client
  }
  c.changes.clear();
  state.SetItemsProcessed(state.iterations());
}

void Bind(sqlite3_stmt* s, int n, const std::string& v) {
  sqlite3_bind_text(s, n, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

// The same lookup on the account set's file, one connection per thread.
void BM_FileRead(benchmark::State& state) {
  if (!Ready(state)) return;
  sqlite3* db = nullptr;
  sqlite3_open_v2(F().data_file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3_busy_timeout(db, 10000);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "SELECT * FROM DistrictCode WHERE DistCode = ? AND CompCode = ?", -1, &s, nullptr);
  int i = state.thread_index() * 97;
  for (auto _ : state) {
    Bind(s, 1, Code(i++));
    Bind(s, 2, "001");
    while (sqlite3_step(s) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(s); ++c) benchmark::DoNotOptimize(sqlite3_column_text(s, c));
    }
    sqlite3_reset(s);
  }
  sqlite3_finalize(s);
  sqlite3_close_v2(db);
  state.SetItemsProcessed(state.iterations());
}

// The same save on the file: the row read by key, then updated, each committed alone.
void BM_FileSave(benchmark::State& state) {
  if (!Ready(state)) return;
  sqlite3* db = nullptr;
  sqlite3_open_v2(F().data_file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3_busy_timeout(db, 10000);
  sqlite3_stmt *select = nullptr, *update = nullptr;
  sqlite3_prepare_v2(db, "SELECT 1 FROM DistrictCode WHERE DistCode = ? AND CompCode = ?", -1, &select, nullptr);
  sqlite3_prepare_v2(db, "UPDATE DistrictCode SET DistName = ?, updatetime = ? WHERE DistCode = ? AND CompCode = ?",
                     -1, &update, nullptr);
  int i = state.thread_index() * 97;
  for (auto _ : state) {
    const std::string code = Code(i++);
    Bind(select, 1, code);
    Bind(select, 2, "001");
    sqlite3_step(select);
    sqlite3_reset(select);
    Bind(update, 1, "file");
    Bind(update, 2, "20260102-00:00:00");
    Bind(update, 3, code);
    Bind(update, 4, "001");
    sqlite3_step(update);
    sqlite3_reset(update);
  }
  sqlite3_finalize(select);
  sqlite3_finalize(update);
  sqlite3_close_v2(db);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_WireNoDb)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();
BENCHMARK(BM_Echo)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();
BENCHMARK(BM_WireRead)->Threads(8)->UseRealTime();
BENCHMARK(BM_FileRead)->Threads(8)->UseRealTime();
BENCHMARK(BM_WireSave)->Threads(8)->UseRealTime();
BENCHMARK(BM_FileSave)->Threads(8)->UseRealTime();

// Transactions per second of `pgbench -S -c 8` on the local test server; 0 when there is
// none (LEDGER_TEST_PG_BIN and LEDGER_TEST_PG_PORT unset) or it fails.
double PgbenchSelectTps() {
  const char* bin = std::getenv("LEDGER_TEST_PG_BIN");
  const char* port = std::getenv("LEDGER_TEST_PG_PORT");
  const char* pwd = std::getenv("LEDGER_TEST_PG_PWD");
  if (bin == nullptr || port == nullptr || pwd == nullptr) return 0;
  setenv("PGPASSWORD", pwd, 1);
  const std::string dir = F().server.dir();
  auto run = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = {std::string(bin) + "/pgbench", "-h", "127.0.0.1", "-p", port, "-U", "ledger"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("ledger_test");
    plat::ChildProcess p;
    if (!p.Start(argv, dir, dir + "/pgbench.out", dir + "/pgbench.err")) return false;
    return p.Wait() == 0;
  };
  if (!run({"-i", "-q", "-s", "1"}) || !run({"-S", "-n", "-c", "8", "-j", "8", "-T", "3"})) return 0;
  std::ifstream out(dir + "/pgbench.out");
  std::string line;
  double tps = 0;
  while (std::getline(out, line)) {
    size_t at = line.find("tps = ");
    if (at != std::string::npos) tps = std::atof(line.c_str() + at + 6);
  }
  return tps;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* n : {"1", "8", "64"}) {
    const std::string suffix = std::string("/real_time/threads:") + n;
    reporter.PrintRatio((std::string("round trip without database, clients ") + n).c_str(), "BM_WireNoDb" + suffix,
                        "BM_Echo" + suffix);
  }
  reporter.PrintRatio("read by key, 8 clients", "BM_WireRead/real_time/threads:8", "BM_FileRead/real_time/threads:8");
  reporter.PrintRatio("save, 8 clients", "BM_WireSave/real_time/threads:8", "BM_FileSave/real_time/threads:8");
  const double tps = PgbenchSelectTps();
  const std::string read = "BM_WireRead/real_time/threads:8";
  if (tps > 0 && reporter.Time(read) > 0) {
    // The time of a threaded run is the wall time per call of all threads together.
    const double wire_rate = 1 / (reporter.Time(read) * 1e-9);
    std::printf("read by key, 8 clients, against pgbench -S -c 8: %.0f/s against %.0f tps, ratio %.2fx\n", wire_rate,
                tps, tps / wire_rate);
  } else {
    std::printf("pgbench -S -c 8: skipped (no local PostgreSQL server)\n");
  }
  benchmark::Shutdown();
  return 0;
}
