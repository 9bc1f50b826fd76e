// One call of each SQLite function that a client's statement may make, on a connection with
// the server's cap of 1 MiB on texts and blobs (SQLITE_LIMIT_LENGTH): the worst case of the
// built-ins left to SQLite at the cap; the worst case of the server's own LIKE, instr,
// replace, glob, trim, ltrim and rtrim (which ask the statement's stop as they go, so that a
// limit ends them wherever they are) and of SQLite's built-ins that they replace, on texts of
// 64 KiB; printf with a precision far past the cap, the server's against SQLite's; the
// server's versions against SQLite's on ordinary short texts, printed as ratios; the
// dialect's Format, Val, Mid and Right at their longest within the cap and on ordinary
// arguments; and the preparation of the largest statements that a client may send on the server's connection
// (OpenSqlite, client SQL) and of those just past it, which are refused.
// Each line's seconds_per_call is the time of one call (with a statement step around it), or
// of one preparation.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <filesystem>
#include <memory>
#include <unistd.h>

#include "bench/bench_ratio.h"
#include "bench/bench_support.h"
#include "platform/db/db.h"
#include "platform/db/sqlite/sqlite_functions.h"
#include "platform/db/sqlite/sqlite_watcher.h"

namespace {

constexpr int kCap = 1 << 20;  // as the server's connections
constexpr int kText = 65536;    // the texts of the functions that the server replaces

// A stop as a statement's limit asks it: the clock against a deadline that never comes.
class DeadlineStop : public plat::db::CallStop {
 public:
  bool StopNow() override { return std::chrono::steady_clock::now() >= deadline_; }

 private:
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
};

DeadlineStop g_stop;

struct Arg {
  std::string bytes;
  bool blob = false;
};
Arg T(std::string s) { return {std::move(s), false}; }
Arg B(std::string s) { return {std::move(s), true}; }

std::string Many(const std::string& unit, size_t count) {
  std::string s;
  s.reserve(unit.size() * count);
  for (size_t i = 0; i < count; ++i) s += unit;
  return s;
}

// A trim set of lead-byte characters of every length from 2 to 361 bytes, the longest
// first, and a text of the longest one over and over: at each character of the text the
// server's trim looks up every length (its worst case).
std::string LongCharSet() {
  std::string set;
  for (size_t n = 360; n >= 1; --n) set += "\xC3" + Many("\x80", n);
  return set;
}
std::string LongChars() { return Many("\xC3" + Many("\x80", 360), kText / 361); }

void RunCall(benchmark::State& state, bool server, const std::string& expr, const std::vector<Arg>& args) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kCap);
  if (server) plat::db::RegisterJetFunctions(db, &g_stop);
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, ("SELECT " + expr).c_str(), -1, &s, nullptr) != SQLITE_OK) {
    state.SkipWithError(sqlite3_errmsg(db));
    sqlite3_close(db);
    return;
  }
  for (size_t i = 0; i < args.size(); ++i) {
    const Arg& a = args[i];
    const int n = static_cast<int>(i + 1), size = static_cast<int>(a.bytes.size());
    if (a.blob) {
      sqlite3_bind_blob(s, n, a.bytes.data(), size, SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_text(s, n, a.bytes.data(), size, SQLITE_TRANSIENT);
    }
  }
  for (auto _ : state) {
    if (sqlite3_step(s) != SQLITE_ROW) {
      state.SkipWithError(sqlite3_errmsg(db));
      break;
    }
    benchmark::DoNotOptimize(sqlite3_column_bytes(s, 0));
    sqlite3_reset(s);
  }
  state.counters["seconds_per_call"] =
      benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  sqlite3_finalize(s);
  sqlite3_close(db);
}

struct Call {
  const char* name;
  std::string expr;
  std::vector<Arg> args;
};

// The worst single calls of the functions that the server replaces, on texts of kText; each runs
// on the server's connection and on a plain one (LIKE is the server's own on both counts).
std::vector<Call> Replaced() {
  const std::string a = Many("a", kText);
  return {
      {"like", "like(?1, ?2)", {T("%" + Many("a", 32767) + "b"), T(a)}},
      {"like_escape", "like(?1, ?2, '!')", {T("%" + Many("a", 32767) + "!_"), T(a)}},
      {"instr", "instr(?1, ?2)", {T(a), T(Many("a", 32767) + "b")}},
      {"instr_blobs", "instr(?1, ?2)", {B(a), B(Many("a", 32767) + "b")}},
      {"replace", "replace(?1, ?2, ?3)", {T(Many("a", kText - 1)), T(Many("a", 32767) + "b"), T("x")}},
      {"replace_every_byte", "replace(?1, ?2, ?3)", {T(Many("a", kText - 1)), T("a"), T("b")}},
      {"glob_after_the_last_star", "glob(?1, ?2)", {T("*" + Many("a", 32760) + "b"), T(Many("a", 65520))}},
      {"glob_plain_run_between_stars", "glob(?1, ?2)", {T("*" + Many("a", 32767) + "b*"), T(a)}},
      {"glob_run_with_any_between_stars", "glob(?1, ?2)", {T("*" + Many("a", 32766) + "?b*"), T(a)}},
      {"glob_classes_between_stars", "glob(?1, ?2)", {T("*" + Many("[ab]", 12000) + "c*"), T(a)}},
      {"trim_sqlites_worst", "trim(?1, ?2)", {T(a), T(Many("b", 5460) + "a")}},
      {"trim_long_chars", "trim(?1, ?2)", {T(LongChars()), T(LongCharSet())}},
      {"ltrim_long_chars", "ltrim(?1, ?2)", {T(LongChars()), T(LongCharSet())}},
      {"rtrim_long_chars", "rtrim(?1, ?2)", {T(LongChars()), T(LongCharSet())}},
      {"rtrim_continuations", "rtrim(?1, ?2)",
       {T("\xC3" + Many("\x80", kText - 1)), T("\x80" + Many("\xC3\x81", 100) + LongCharSet().substr(0, 30000))}},
  };
}

// The built-ins left to SQLite, each at its longest at the cap: linear in their arguments.
std::vector<Call> Linear() {
  const std::string a = Many("a", kCap - 1);
  const std::string cap = std::to_string(kCap - 1000);
  std::string chars = "char(";
  for (int i = 0; i < 127; ++i) chars += i ? ", 20013" : "20013";
  chars += ")";
  const size_t wide = kCap / 3 - 1;  // three-byte characters
  return {
      {"printf_precision", "printf('%." + cap + "f', 1e300)", {}},
      {"printf_width", "printf('%" + cap + "s', 'x')", {}},
      {"printf_many", "printf(?1, 'x')", {T(Many("%s%%", kCap / 4 - 1))}},
      {"substr_from_the_end", "substr(?1, -" + std::to_string(wide - 1000) + ", 5000)", {T(Many("\xE4\xB8\xAD", wide))}},
      {"substr_far", "substr(?1, " + std::to_string(wide - 6000) + ", 5000)", {T(Many("\xE4\xB8\xAD", wide))}},
      {"length", "length(?1)", {T(Many("\xE4\xB8\xAD", wide))}},
      {"hex", "hex(?1)", {B(Many("a", kCap / 2 - 1))}},
      {"quote_text", "quote(?1)", {T(Many("a", kCap - 6))}},
      {"quote_blob", "quote(?1)", {B(Many("a", kCap / 2 - 3))}},
      {"upper", "upper(?1)", {T(a)}},
      {"lower", "lower(?1)", {T(a)}},
      {"char_127_arguments", chars, {}},
      {"unicode", "unicode(?1)", {T(a)}},
      {"zeroblob", "zeroblob(" + std::to_string(kCap) + ")", {}},
      {"randomblob", "randomblob(" + std::to_string(kCap) + ")", {}},
      {"soundex", "soundex(?1)", {T(a)}},
  };
}

// printf at and far past the cap, on both: the call (SQLite's own runs for seconds)
// and the longest text that passes.
std::vector<Call> Printf() {
  return {
      {"printf_chars_past_the_cap", "length(printf('%.*c', 2147483647, 'x'))", {}},
      {"printf_chars_at_the_cap", "length(printf('%.*c', " + std::to_string(kCap - 1) + ", 'x'))", {}},
      {"printf_width_past_the_cap", "length(printf('%2147483647d|%.2147483647f', 1, 1.5))", {}},
      {"printf_many_conversions", "length(printf(?1, 'x', 1, 2.5))", {T(Many("%s%d%.3f%c", kCap / 12))}},
  };
}

// The dialect's own functions (Format, Val, Mid, Right) at their longest within the cap: each
// linear in its arguments.
std::vector<Call> JetLongest() {
  const std::string date = "2026-03-04 08:09:10";
  return {
      {"format_grouped_zeros", "length(format(1, ?1))", {T("0," + Many("0", 780000))}},
      {"format_zeros", "length(format(1, ?1))", {T(Many("0", kCap - 1))}},
      {"format_decimals", "length(format(1.5, ?1))", {T("0." + Many("0", kCap - 3))}},
      {"format_grouped_large_number", "length(format(1e308, ?1))", {T("#,##0." + Many("0", 2000))}},
      {"format_date_runs", "length(format(?1, ?2))", {T(date), T(Many("y-", kCap / 3 - 1))}},
      {"format_date_letters", "length(format(?1, ?2))", {T(date), T(Many("hm", kCap / 2 - 1))}},
      {"val_digits", "val(?1)", {T(Many("1", kCap - 1))}},
      {"val_fraction", "val(?1)", {T("0." + Many("0", kCap - 4) + "1")}},
      {"mid_from_the_end", "length(mid(?1, ?2, 5))", {T(Many("a", kCap - 1)), T(std::to_string(kCap - 10))}},
      {"right", "length(jet_right(?1, 5))", {T(Many("a", kCap - 1))}},
  };
}

// Ordinary calls of the dialect's functions.
std::vector<Call> JetOrdinary() {
  return {
      {"format_standard", "format(?1, ?2)", {T("1234.5"), T("Standard")}},
      {"format_grouped", "format(1234567.891, ?1)", {T("#,##0.00")}},
      {"format_percent", "format(0.125, ?1)", {T("0.0%")}},
      {"format_date", "format(?1, ?2)", {T("2026-03-04 08:09:10"), T("yyyy-mm-dd hh:nn:ss")}},
      {"val", "val(?1)", {T(" 12 34.5e1abc")}},
  };
}

// Ordinary short calls: the server's versions against SQLite's own.
std::vector<Call> Ordinary() {
  return {
      {"instr", "instr(?1, ?2)", {T("DistrictCode-0042"), T("0042")}},
      {"replace", "replace(?1, ?2, ?3)", {T("2026-01-02 10:00:00"), T("-"), T("/")}},
      {"glob_prefix", "glob(?1, ?2)", {T("D00*"), T("D0042")}},
      {"glob_class", "glob(?1, ?2)", {T("*[0-9][0-9]?"), T("Invoice 2026-017")}},
      {"trim", "trim(?1)", {T("  memo text  ")}},
      {"ltrim_set", "ltrim(?1, ?2)", {T("000123"), T("0")}},
      {"rtrim_gbk", "rtrim(?1, ?2)", {T("\xD6\xD0\xCE\xC4  \xA1\xA1"), T(" \xA1")}},
      {"trim_long_set", "trim(?1, ?2)", {T("--==**memo**==--"), T("-=*#@!~+^%")}},
      {"printf", "printf(?1, ?2, ?3, ?4)", {T("%s-%05d %.2f"), T("INV"), T("42"), T("3.14159")}},
      {"printf_chars", "printf(?1, ?2)", {T("%-8s|%.3c"), T("memo")}},
  };
}

// The preparations: a view of a 60-table join (p0), one that reads it 90 times (p1) and what
// reads p1 so often that it passes the server's bounds (refused), or as often as they let
// through (the largest preparations that run); common table expressions that read one
// another as such views do; and the longest chain of views that is read.
struct Preparation {
  const char* name;
  std::string plant;  // a view the client makes first, or empty
  std::string sql;
};

std::string FanOut(const std::string& of, int times) {
  std::string sql = "select 0";
  for (int i = 0; i < times; ++i) sql += " + (select count(*) from " + of + ")";
  return sql + " as a";
}

// One join of the 60 tables, its WHERE of `terms` equalities between their columns.
std::string JoinWithTerms(int terms) {
  std::string sql = "select count(*) from pt0 as t0";
  for (int i = 1; i < 60; ++i) sql += ", pt" + std::to_string(i) + " as t" + std::to_string(i);
  sql += " where 1";
  for (int k = 0; k < terms; ++k) {
    sql += " and t" + std::to_string(k % 60) + ".a = t" + std::to_string((k * 7 + 1) % 60) + ".a";
  }
  return sql;
}

// Common table expressions c0 ... c<levels - 1>, each reading the one before 8 times, and a
// count of the last.
std::string NestedCtes(int levels) {
  std::string sql = "with c0 as (select 1 as x)";
  for (int i = 1; i < levels; ++i) {
    sql += ", c" + std::to_string(i) + " as (select t0.x as x from c" + std::to_string(i - 1) + " t0";
    for (int k = 1; k < 8; ++k) sql += ", c" + std::to_string(i - 1) + " t" + std::to_string(k);
    sql += ")";
  }
  return sql + " select count(*) from c" + std::to_string(levels - 1);
}

// Views w1 ... w<depth>, each reading the one before (w1 a table).
std::string ChainOfViews(int depth) {
  std::string sql = "create view w1 as select a from pt0";
  for (int i = 2; i <= depth; ++i) {
    sql += "; create view w" + std::to_string(i) + " as select a from w" + std::to_string(i - 1);
  }
  return sql;
}

std::vector<Preparation> Preparations() {
  return {
      {"p0_read_150_times_passes", "", FanOut("p0", 150)},
      {"join_of_60_tables_with_900_terms_passes", "", JoinWithTerms(900)},
      {"p1_read_once_passes", "", FanOut("p1", 1)},
      {"p0_read_170_times_refused_by_its_reads", "", FanOut("p0", 170)},
      {"p1_read_twice_refused_by_its_reads", "", FanOut("p1", 2)},
      {"p1_read_45_times_in_a_view_refused_by_its_reads", "create view p45 as " + FanOut("p1", 45),
       "select a from p45"},
      {"p1_read_90_times_refused_before_it_is_prepared", "", FanOut("p1", 90)},
      {"p1_read_90_times_in_a_view_refused_as_it_is_made", "", "create view p90 as " + FanOut("p1", 90)},
      {"ctes_read_8_times_6_deep_passes", "", NestedCtes(6)},
      {"ctes_read_8_times_7_deep_refused_before_it_is_prepared", "", NestedCtes(7)},
      {"ctes_read_8_times_6_deep_in_a_view_passes", "create view c6v as " + NestedCtes(6), "select * from c6v"},
      {"chain_of_999_views_read_passes", ChainOfViews(999), "select a from w999"},
      {"chain_of_1000_views_read_refused_before_it_is_prepared", ChainOfViews(1000), "select a from w1000"},
  };
}

void RunPreparation(benchmark::State& state, const Preparation& p) {
  const std::string path = "/tmp/sqlite_functions_bench_" + std::to_string(::getpid()) + ".db";
  std::filesystem::remove(path);
  auto db = plat::db::OpenSqlite(path, true);
  std::string join = "create view p0 as select t0.a as a from pt0 as t0";
  for (int i = 0; i < 60; ++i) {
    db->Execute("create table pt" + std::to_string(i) + " (a integer)");
    if (i > 0) join += ", pt" + std::to_string(i) + " as t" + std::to_string(i);
  }
  db->Execute(join);
  db->Execute("create view p1 as " + FanOut("p0", 90));
  {
    plat::db::ClientSql client(*db, plat::db::Database::ClientAccess::Statements);
    if (!p.plant.empty()) db->Execute(p.plant);
  }
  std::string outcome = "ran";
  // As the server runs them: a "Select" as a query, an "ExecuteSQL" as statements.
  const bool query = p.sql.rfind("select", 0) == 0;
  for (auto _ : state) {
    plat::db::ClientSql client(
        *db, query ? plat::db::Database::ClientAccess::Query : plat::db::Database::ClientAccess::Statements);
    try {
      if (query) {
        db->Query(p.sql, plat::db::RecordsetType::Snapshot);
      } else {
        db->Execute(p.sql);
      }
    } catch (const plat::db::DbError& e) {
      outcome = e.what();
    }
  }
  state.SetLabel(outcome.substr(0, 90));
  state.counters["seconds_per_call"] =
      benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  db.reset();
  for (const char* side : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(path + side);
}

std::string Name(const char* group, const char* who, const char* call) {
  return std::string(group) + "/" + who + "/" + call;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (const Call& c : Replaced()) {
    benchmark::RegisterBenchmark(Name("worst", "server", c.name).c_str(), RunCall, true, c.expr, c.args)
        ->Unit(benchmark::kMillisecond);
    if (std::string(c.name).rfind("like", 0) != 0) {
      benchmark::RegisterBenchmark(Name("worst", "sqlite", c.name).c_str(), RunCall, false, c.expr, c.args)
          ->Unit(benchmark::kMillisecond);
    }
  }
  for (const Call& c : Linear()) {
    benchmark::RegisterBenchmark(Name("linear", "sqlite", c.name).c_str(), RunCall, false, c.expr, c.args)
        ->Unit(benchmark::kMillisecond);
  }
  for (const Call& c : Printf()) {
    for (const bool server : {true, false}) {
      auto* b = benchmark::RegisterBenchmark(Name("printf", server ? "server" : "sqlite", c.name).c_str(), RunCall,
                                             server, c.expr, c.args);
      b->Unit(benchmark::kMillisecond);
      if (!server) b->Iterations(1);  // SQLite's own past the cap takes seconds
    }
  }
  for (const Call& c : JetLongest()) {
    benchmark::RegisterBenchmark(Name("jet_longest", "server", c.name).c_str(), RunCall, true, c.expr, c.args)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  }
  for (const Call& c : JetOrdinary()) {
    benchmark::RegisterBenchmark(Name("jet_short", "server", c.name).c_str(), RunCall, true, c.expr, c.args);
  }
  for (const Preparation& p : Preparations()) {
    benchmark::RegisterBenchmark(Name("prepare", "server", p.name).c_str(), RunPreparation, p)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
  }
  for (const Call& c : Ordinary()) {
    benchmark::RegisterBenchmark(Name("short", "server", c.name).c_str(), RunCall, true, c.expr, c.args);
    benchmark::RegisterBenchmark(Name("short", "sqlite", c.name).c_str(), RunCall, false, c.expr, c.args);
  }
  bench::PrintLoadAverage();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const Call& c : Printf()) {
    reporter.PrintRatio(c.name, Name("printf", "server", c.name), Name("printf", "sqlite", c.name));
  }
  for (const Call& c : Ordinary()) {
    reporter.PrintRatio(c.name, Name("short", "server", c.name), Name("short", "sqlite", c.name));
  }
  benchmark::Shutdown();
  return 0;
}
