#include "tests/support/db_fixture.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <random>

namespace testdb {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

std::string UniqueSuffix() {
  static std::atomic<int> counter{0};
  std::random_device rd;
  return std::to_string(getpid()) + "_" + std::to_string(counter++) + "_" + std::to_string(rd() % 100000);
}

}  // namespace

const char* KindName(Kind kind) { return kind == Kind::Sqlite ? "Sqlite" : "Postgres"; }

std::unique_ptr<Place> Place::Make(Kind kind, std::string* why_not) {
  std::unique_ptr<Place> p(new Place());
  p->kind_ = kind;
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("ledger_test_" + UniqueSuffix());
  std::filesystem::create_directories(dir);
  p->dir_ = dir.string();
  if (kind == Kind::Sqlite) {
    p->path_ = (dir / "data1.mdb").string();
    return p;
  }
  if (Env("LEDGER_TEST_PG_DSN").empty()) {
    if (why_not != nullptr) *why_not = "LEDGER_TEST_PG_DSN is not set";
    return nullptr;
  }
  p->schema_ = "t_" + UniqueSuffix();
  auto admin = plat::db::OpenOdbc("ODBC;DSN=" + Env("LEDGER_TEST_PG_DSN") + ";UID=" +
                                  Env("LEDGER_TEST_PG_UID") + ";PWD=" + Env("LEDGER_TEST_PG_PWD"));
  admin->ExecuteBound("CREATE SCHEMA " + p->schema_, {});
  return p;
}

Place::~Place() {
  if (kind_ == Kind::Postgres && !schema_.empty()) {
    try {
      auto admin = plat::db::OpenOdbc("ODBC;DSN=" + Env("LEDGER_TEST_PG_DSN") + ";UID=" +
                                      Env("LEDGER_TEST_PG_UID") + ";PWD=" + Env("LEDGER_TEST_PG_PWD"));
      admin->ExecuteBound("DROP SCHEMA " + schema_ + " CASCADE", {});
    } catch (const plat::db::DbError&) {
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string Place::dsn() const {
  // The driver runs ConnSettings after connecting: every connection sees only the schema.
  return Env("LEDGER_TEST_PG_DSN") + ";ConnSettings=SET search_path TO " + schema_;
}
std::string Place::uid() const { return Env("LEDGER_TEST_PG_UID"); }
std::string Place::pwd() const { return Env("LEDGER_TEST_PG_PWD"); }

std::unique_ptr<plat::db::Database> Place::Connect() const {
  if (kind_ == Kind::Sqlite) return plat::db::OpenSqlite(path_, /*create=*/true);
  return plat::db::OpenOdbc("ODBC;DSN=" + dsn() + ";UID=" + uid() + ";PWD=" + pwd());
}

}  // namespace testdb
