// A get by key and an upsert through platform/db, against the same done with prepared
// sqlite3 statements directly; prints the ratio of each pair.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "bench/bench_ratio.h"
#include "platform/db/db.h"

namespace {

using plat::db::Value;

// Both the number of rows loaded and the modulus in Code(), so each key asked for is already in
// the table: a get finds its row, and an upsert is settled by its update.
constexpr int kRows = 1000;

const char* kSelect =
    "SELECT * FROM \"districtcode\" WHERE \"distcode\" = ? AND \"compcode\" = ?";
// The parameter order differs from kInsert: here the key columns are bound last, at 3 and 4, while
// the insert takes them first.
const char* kUpdate =
    "UPDATE \"districtcode\" SET \"distname\" = ?, \"updatetime\" = ? "
    "WHERE \"distcode\" = ? AND \"compcode\" = ?";
const char* kInsert =
    "INSERT INTO \"districtcode\" (\"distcode\", \"compcode\", \"distname\", \"updatetime\") "
    "VALUES (?, ?, ?, ?)";

// Wraps at kRows, so a loop counter can run on without limit: 999 gives "D999", 1000 gives "D0"
// again.
std::string Code(int i) {
  std::string code = "D";
  return code += std::to_string(i % kRows);
}

// One database file shared by every benchmark of the run.
struct Fixture {
  std::filesystem::path dir;
  std::string path;
  std::unique_ptr<plat::db::Database> db;
  // A second connection to the file that `db` has open, used by the direct benchmarks.
  sqlite3* raw = nullptr;

  Fixture() {
    std::random_device rd;
    std::string name = "ledger-bench-";
    name += std::to_string(rd());
    dir = std::filesystem::temp_directory_path() / name;
    std::filesystem::create_directories(dir);
    path = (dir / "data1.mdb").string();
    db = plat::db::OpenSqlite(path, true);
    plat::db::CreateTables(*db, {"CREATE TABLE \"districtcode\" (\"distcode\" TEXT COLLATE RTRIM, "
                                 "\"compcode\" TEXT COLLATE RTRIM, \"distname\" TEXT COLLATE RTRIM, "
                                 "\"updatetime\" TEXT COLLATE RTRIM, "
                                 "PRIMARY KEY (\"distcode\", \"compcode\"))"});
    // One transaction around the load spares a commit for each of the 1000 inserts.
    db->Begin();
    for (int i = 0; i < kRows; ++i) {
      db->ExecuteBound(kInsert, {Value::Text(Code(i)), Value::Text("001"), Value::Text("name"),
                                 Value::Text("20260101-00:00:00")});
    }
    db->Commit();
    // Without SQLite's own mutex, this connection must not be used by two threads at once. The
    // timeout lets it wait up to 10 s for a lock held by the other connection.
    sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_busy_timeout(raw, 10000);
  }
  ~Fixture() {
    // Both connections are closed before the directory is removed, since some platforms refuse to
    // delete an open file.
    sqlite3_close_v2(raw);
    db.reset();
    std::filesystem::remove_all(dir);
  }
};

Fixture& F() {
  // Built on the first call. The benchmarks call F() ahead of their timed loops, so the setup is
  // not measured.
  static Fixture f;
  return f;
}

void BindText(sqlite3_stmt* s, int n, const std::string& v) {
  // SQLITE_TRANSIENT makes SQLite copy the text. Callers pass temporaries such as Code(i++), which
  // are gone before the statement is stepped.
  sqlite3_bind_text(s, n, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

void BM_GetPlatform(benchmark::State& state) {
  auto& db = *F().db;
  int i = 0;
  for (auto _ : state) {
    auto rs = db.QueryBound(kSelect, {Value::Text(Code(i++)), Value::Text("001")},
                            plat::db::RecordsetType::Snapshot);
    if (rs->RecordCount() > 0) {
      for (int c = 0; c < rs->FieldCount(); ++c) benchmark::DoNotOptimize(rs->GetValue(c));
    }
  }
}

void BM_GetDirect(benchmark::State& state) {
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(F().raw, kSelect, -1, &s, nullptr);
  int i = 0;
  for (auto _ : state) {
    BindText(s, 1, Code(i++));
    BindText(s, 2, "001");
    if (sqlite3_step(s) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(s); ++c) {
        const unsigned char* p = sqlite3_column_text(s, c);
        // The copy into a string is part of the measured work, so that the direct side also hands
        // out values of its own.
        std::string v(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(s, c)));
        benchmark::DoNotOptimize(v);
      }
    }
    // A stepped statement must be reset before it can be bound again; this also ends its read of
    // the database.
    sqlite3_reset(s);
  }
  sqlite3_finalize(s);
}

// Upserts run inside one transaction, so the file's sync does not hide the difference.
void BM_UpsertPlatform(benchmark::State& state) {
  auto& db = *F().db;
  db.Begin();
  int i = 0;
  for (auto _ : state) {
    std::string code = Code(i++);
    if (db.ExecuteBound(kUpdate, {Value::Text("new"), Value::Text("20260102-00:00:00"),
                                  Value::Text(code), Value::Text("001")}) == 0) {
      db.ExecuteBound(kInsert, {Value::Text(code), Value::Text("001"), Value::Text("new"),
                                Value::Text("20260102-00:00:00")});
    }
  }
  // Ends the write transaction, which would otherwise keep BM_UpsertDirect's connection from
  // getting the write lock.
  db.Commit();
}

void BM_UpsertDirect(benchmark::State& state) {
  sqlite3* raw = F().raw;
  sqlite3_stmt *update = nullptr, *insert = nullptr;
  sqlite3_prepare_v2(raw, kUpdate, -1, &update, nullptr);
  sqlite3_prepare_v2(raw, kInsert, -1, &insert, nullptr);
  // IMMEDIATE takes the write lock here, before the timed loop, not at the first update.
  sqlite3_exec(raw, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  int i = 0;
  for (auto _ : state) {
    std::string code = Code(i++);
    BindText(update, 1, "new");
    BindText(update, 2, "20260102-00:00:00");
    BindText(update, 3, code);
    BindText(update, 4, "001");
    sqlite3_step(update);
    sqlite3_reset(update);
    // Counts the rows of the last completed update; resetting the statement leaves the count
    // alone. Zero means the key was absent, so the row is inserted.
    if (sqlite3_changes(raw) == 0) {
      BindText(insert, 1, code);
      BindText(insert, 2, "001");
      BindText(insert, 3, "new");
      BindText(insert, 4, "20260102-00:00:00");
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
  }
  sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_finalize(update);
  sqlite3_finalize(insert);
}

BENCHMARK(BM_GetPlatform);
BENCHMARK(BM_GetDirect);
BENCHMARK(BM_UpsertPlatform);
BENCHMARK(BM_UpsertDirect);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The names must match the registered functions, as the reporter is asked for the results by
  // name after the run.
  reporter.PrintRatio("get by key", "BM_GetPlatform", "BM_GetDirect");
  reporter.PrintRatio("upsert", "BM_UpsertPlatform", "BM_UpsertDirect");
  benchmark::Shutdown();
  return 0;
}
