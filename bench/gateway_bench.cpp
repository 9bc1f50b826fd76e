// Gets by key and upserts through CDbGateway on an SQLite account set and, when
// LEDGER_TEST_PG_DSN is set, on PostgreSQL through ODBC; beside them the same get and
// update done with prepared sqlite3 statements on the same file. Prints the ratios.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "bench/bench_ratio.h"
#include "db/gateway.h"
#include "tables/partners/DistrictCode.h"

namespace {

// Seeding and measuring both wrap on this count, so whatever the iteration number, a key names a
// seeded row: gets find it and upserts update it.
constexpr int kRows = 1000;

// Code(1003) is "D3", the same key as Code(3).
std::string Code(int i) { return "D" + std::to_string(i % kRows); }

// Row(1003) has the key of Row(3) but DistName "name2" instead of "name3", since 1000 is no
// multiple of 7; Grade is 3 in both. A second pass over the keys therefore writes changed names.
CDistrictCodeRecord Row(int i) {
  CDistrictCodeRecord r;
  r.DistCode = Code(i);
  r.CompCode = "001";
  r.DistName = "name" + std::to_string(i % 7);
  r.Grade = i % 5;
  return r;
}

// An account set on a fresh SQLite file with kRows district codes.
struct SqliteSet {
  std::filesystem::path dir;
  CDbGateway gateway{1};
  sqlite3* raw = nullptr;

  SqliteSet() {
    std::random_device rd;
    dir = std::filesystem::temp_directory_path() / ("ledger-gwbench-" + std::to_string(rd()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "data1.mdb").string();
    {
      // The block releases the connection that creates the file and its tables before the gateway
      // opens the same path.
      auto created = plat::db::OpenSqlite(path, /*create=*/true);
      EnsureDescribedTables(*created);
    }
    gateway.OpenDao(path);
    // One transaction covers all the seeding, sparing a commit per row. The measured upserts run
    // outside it.
    gateway.database().Begin();
    for (int i = 0; i < kRows; ++i) {
      CDistrictCodeRecord r = Row(i);
      gateway.Upsert(r);
    }
    gateway.database().Commit();
    // A second connection to the same file, opened once the rows are committed. NOMUTEX means that
    // only one thread at a time may use it.
    sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    // A lock held by the gateway's connection is waited for up to 10 s instead of failing at once
    // with SQLITE_BUSY.
    sqlite3_busy_timeout(raw, 10000);
  }
  ~SqliteSet() {
    sqlite3_close_v2(raw);
    std::filesystem::remove_all(dir);
  }
};

SqliteSet& Sqlite() {
  // Built on the first call and shared by the SQLite benchmarks. They call it before their loops,
  // so the seeding is not timed.
  static SqliteSet s;
  return s;
}

// The PostgreSQL account set, or nullptr when no data source is configured.
CDbGateway* Postgres() {
  // The lambda runs once and its result is kept, nullptr included, so the environment is not read
  // again.
  static std::unique_ptr<CDbGateway> gateway = []() -> std::unique_ptr<CDbGateway> {
    const char* dsn = std::getenv("LEDGER_TEST_PG_DSN");
    if (dsn == nullptr || *dsn == 0) return nullptr;
    const char* uid = std::getenv("LEDGER_TEST_PG_UID");
    const char* pwd = std::getenv("LEDGER_TEST_PG_PWD");
    const std::string user = uid ? uid : "", password = pwd ? pwd : "";
    {
      auto created = plat::db::OpenOdbc("ODBC;DSN=" + std::string(dsn) + ";UID=" + user + ";PWD=" + password);
      EnsureDescribedTables(*created);
    }
    auto g = std::make_unique<CDbGateway>(1);
    g->OpenOdbc(dsn, user, password);
    // Nothing here deletes these rows; upserting lets a later run seed the same keys again.
    for (int i = 0; i < kRows; ++i) {
      CDistrictCodeRecord r = Row(i);
      g->Upsert(r);
    }
    return g;
  }();
  return gateway.get();
}

void Gets(benchmark::State& state, CDbGateway& gateway) {
  int i = 0;
  for (auto _ : state) {
    CDistrictCodeRecord r;
    // Only the key fields are filled in before the get.
    r.DistCode = Code(i++);
    r.CompCode = "001";
    benchmark::DoNotOptimize(gateway.Get(r));
  }
  state.SetItemsProcessed(state.iterations());
}

void Upserts(benchmark::State& state, CDbGateway& gateway) {
  int i = 0;
  for (auto _ : state) {
    CDistrictCodeRecord r = Row(i++);
    benchmark::DoNotOptimize(gateway.Upsert(r));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_GatewayGetSqlite(benchmark::State& state) { Gets(state, Sqlite().gateway); }
void BM_GatewayUpsertSqlite(benchmark::State& state) { Upserts(state, Sqlite().gateway); }

void BM_GatewayGetPostgres(benchmark::State& state) {
  // Returns before the loop is entered. The first call also connects and seeds, outside the
  // timing.
  if (Postgres() == nullptr) return state.SkipWithError("LEDGER_TEST_PG_DSN is not set");
  Gets(state, *Postgres());
}
void BM_GatewayUpsertPostgres(benchmark::State& state) {
  if (Postgres() == nullptr) return state.SkipWithError("LEDGER_TEST_PG_DSN is not set");
  Upserts(state, *Postgres());
}

// SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so a temporary such as Code(i++)
// may be passed. Parameters count from 1.
void Bind(sqlite3_stmt* s, int n, const std::string& v) {
  sqlite3_bind_text(s, n, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

void BM_DirectGetSqlite(benchmark::State& state) {
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(Sqlite().raw, "SELECT * FROM DistrictCode WHERE DistCode = ? AND CompCode = ?", -1, &s,
                     nullptr);
  int i = 0;
  for (auto _ : state) {
    Bind(s, 1, Code(i++));
    Bind(s, 2, "001");
    if (sqlite3_step(s) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(s); ++c) {
        const unsigned char* p = sqlite3_column_text(s, c);
        // The text is fetched before its length, so the byte count is that of the text form. A
        // NULL column gives a null pointer and length 0, hence an empty string.
        std::string v(p ? reinterpret_cast<const char*>(p) : "", static_cast<size_t>(sqlite3_column_bytes(s, c)));
        benchmark::DoNotOptimize(v);
      }
    }
    // A stepped statement must be reset before it takes new bindings in the next round.
    sqlite3_reset(s);
  }
  sqlite3_finalize(s);
  state.SetItemsProcessed(state.iterations());
}

// The gateway's upsert reads the row by key, then updates it: the same two steps here,
// each committed on its own as the gateway's are.
void BM_DirectUpsertSqlite(benchmark::State& state) {
  sqlite3* raw = Sqlite().raw;
  sqlite3_stmt *select = nullptr, *update = nullptr;
  sqlite3_prepare_v2(raw, "SELECT 1 FROM DistrictCode WHERE DistCode = ? AND CompCode = ?", -1, &select, nullptr);
  sqlite3_prepare_v2(raw,
                     "UPDATE DistrictCode SET DistName = ?, Grade = ?, updatetime = ? "
                     "WHERE DistCode = ? AND CompCode = ?",
                     -1, &update, nullptr);
  int i = 0;
  for (auto _ : state) {
    const std::string code = Code(i);
    Bind(select, 1, code);
    Bind(select, 2, "001");
    sqlite3_step(select);
    // Ends the read before the update starts.
    sqlite3_reset(select);
    Bind(update, 1, "name" + std::to_string(i % 7));
    sqlite3_bind_int(update, 2, i % 5);
    Bind(update, 3, "20260102-00:00:00");
    Bind(update, 4, code);
    Bind(update, 5, "001");
    // With no BEGIN, SQLite commits the update as this step completes.
    sqlite3_step(update);
    sqlite3_reset(update);
    ++i;
  }
  sqlite3_finalize(select);
  sqlite3_finalize(update);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_GatewayGetSqlite);
BENCHMARK(BM_DirectGetSqlite);
BENCHMARK(BM_GatewayUpsertSqlite);
BENCHMARK(BM_DirectUpsertSqlite);
BENCHMARK(BM_GatewayGetPostgres);
BENCHMARK(BM_GatewayUpsertPostgres);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("get by key, SQLite", "BM_GatewayGetSqlite", "BM_DirectGetSqlite");
  reporter.PrintRatio("upsert, SQLite", "BM_GatewayUpsertSqlite", "BM_DirectUpsertSqlite");
  // The PostgreSQL figures are also set against direct SQLite, so these ratios include the
  // difference between the databases.
  reporter.PrintRatio("get by key, PostgreSQL", "BM_GatewayGetPostgres", "BM_DirectGetSqlite");
  reporter.PrintRatio("upsert, PostgreSQL", "BM_GatewayUpsertPostgres", "BM_DirectUpsertSqlite");
  benchmark::Shutdown();
  return 0;
}
