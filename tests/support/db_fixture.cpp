/*
 * Gives each test storage of its own: a fresh temporary directory for SQLite, or a schema or whole
 * database on a PostgreSQL cluster reached over ODBC and named by environment variables. The Make
 * functions create it, Connect opens connections through the same names, and the destructors drop
 * it again. On PostgreSQL a place fills either schema_ or database_, and both the connection
 * string and the cleanup choose their path by which of the two is not empty.
 */
#include "tests/support/db_fixture.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <random>

namespace testdb {
namespace {

using plat::db::Value;

// An unset variable reads as an empty one, so callers test for a missing setting with empty();
// building a std::string from the null pointer would be undefined.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// The process id separates test processes running at once, the counter separates calls within one,
// and the random part avoids leftovers of an earlier process with the same id: 4711_0_52344, then
// 4711_1_90817. Digits and underscores alone let the name stand unquoted in SQL behind a letter
// prefix.
std::string UniqueSuffix() {
  static std::atomic<int> counter{0};
  std::random_device rd;
  return std::to_string(getpid()) + "_" + std::to_string(counter++) + "_" + std::to_string(rd() % 100000);
}

// A connection to a database of the test cluster: the data source's own, or `database`.
std::unique_ptr<plat::db::Database> ConnectTo(const std::string& database = std::string()) {
  std::string connect = "ODBC;DSN=" + Env("LEDGER_TEST_PG_DSN");
  if (!database.empty()) connect += ";Database=" + database;
  return plat::db::OpenOdbc(connect + ";UID=" + Env("LEDGER_TEST_PG_UID") + ";PWD=" + Env("LEDGER_TEST_PG_PWD"));
}

bool DatabaseExists(plat::db::Database& admin, const std::string& name) {
  auto rs = admin.QueryBound("SELECT datname FROM pg_database WHERE datname = ?", {Value::Text(name)},
                             plat::db::RecordsetType::ForwardOnly);
  return !rs->IsEOF();
}

// The template database of `start`, built once for the cluster: the tests that ask for it
// at the same time wait on an advisory lock for the one that builds it. It is built under
// another name and renamed when complete, so that a build that failed half way is never
// taken for a template.
std::string EnsureTemplate(plat::db::Database& admin, const Template& start) {
  const std::string name = "ledger_tmpl_" + start.fingerprint;
  if (DatabaseExists(admin, name)) return name;
  const std::string lock = "SELECT pg_advisory_lock(hashtext(?))";
  // This lock belongs to the session, not to a transaction, so it holds across the statements
  // below and must be released on this same connection.
  admin.QueryBound(lock, {Value::Text(name)}, plat::db::RecordsetType::ForwardOnly);
  try {
    // Asked again under the lock, since another process may have finished the template between the
    // first look and the lock being granted.
    if (!DatabaseExists(admin, name)) {
      const std::string building = name + "_building";
      // Clears what a build that broke off left behind, along with connections still open to it.
      admin.ExecuteBound("DROP DATABASE IF EXISTS " + building + " WITH (FORCE)", {});
      admin.ExecuteBound("CREATE DATABASE " + building, {});
      // The connection is a temporary that closes at the end of this statement; PostgreSQL refuses
      // to rename a database that still has sessions.
      start.build(*ConnectTo(building));
      admin.ExecuteBound("ALTER DATABASE " + building + " RENAME TO " + name, {});
    }
  } catch (...) {
    admin.QueryBound("SELECT pg_advisory_unlock(hashtext(?))", {Value::Text(name)},
                     plat::db::RecordsetType::ForwardOnly);
    throw;
  }
  admin.QueryBound("SELECT pg_advisory_unlock(hashtext(?))", {Value::Text(name)},
                   plat::db::RecordsetType::ForwardOnly);
  return name;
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
  // On this return p is destroyed with schema_ still empty, so the directory just made is removed
  // and no connection is tried.
  if (Env("LEDGER_TEST_PG_DSN").empty()) {
    if (why_not != nullptr) *why_not = "LEDGER_TEST_PG_DSN is not set";
    return nullptr;
  }
  p->schema_ = "t_" + UniqueSuffix();
  ConnectTo()->ExecuteBound("CREATE SCHEMA " + p->schema_, {});
  return p;
}

// SQLite runs the build for each place, while PostgreSQL runs it once per fingerprint and then
// copies the finished database.
std::unique_ptr<Place> Place::Make(Kind kind, const Template& start, std::string* why_not) {
  if (kind == Kind::Sqlite) {
    std::unique_ptr<Place> p = Make(kind, why_not);
    start.build(*p->Connect());
    return p;
  }
  if (Env("LEDGER_TEST_PG_DSN").empty()) {
    if (why_not != nullptr) *why_not = "LEDGER_TEST_PG_DSN is not set";
    return nullptr;
  }
  std::unique_ptr<Place> p(new Place());
  p->kind_ = kind;
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("ledger_test_" + UniqueSuffix());
  std::filesystem::create_directories(dir);
  p->dir_ = dir.string();
  auto admin = ConnectTo();
  const std::string source = EnsureTemplate(*admin, start);
  p->database_ = "t_" + UniqueSuffix();
  admin->ExecuteBound("CREATE DATABASE " + p->database_ + " TEMPLATE " + source, {});
  return p;
}

// A DbError is swallowed because a destructor must not throw, and the directory is still removed
// after a failed drop.
Place::~Place() {
  try {
    if (!schema_.empty()) {
      auto db = ConnectTo();
      db->ExecuteBound("DROP SCHEMA " + schema_ + " CASCADE", {});
      // The role of its client statements, which the server made at its open.
      const std::string client =
          db->QueryBound("SELECT current_database()::text", {}, plat::db::RecordsetType::ForwardOnly)
              ->GetValue(0)
              .AsText() +
          "_" + schema_ + "_client";
      if (!db->QueryBound("SELECT 1 FROM pg_roles WHERE rolname = ?", {Value::Text(client)},
                          plat::db::RecordsetType::ForwardOnly)
               ->IsEOF()) {
        // PostgreSQL will not drop a role that still holds privileges or objects, so these go
        // first.
        db->ExecuteBound("DROP OWNED BY \"" + client + "\"", {});
        db->ExecuteBound("DROP ROLE \"" + client + "\"", {});
      }
    }
    // Connections that the test left open (a server it killed) are ended with it.
    if (!database_.empty()) {
      auto db = ConnectTo();
      db->ExecuteBound("DROP DATABASE " + database_ + " WITH (FORCE)", {});
      db->ExecuteBound("DROP ROLE IF EXISTS \"" + database_ + "_client\"", {});
    }
  } catch (const plat::db::DbError&) {
  }
  // With an error code, remove_all reports a failure there instead of throwing a filesystem error.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::unique_ptr<SqliteOdbcSource> SqliteOdbcSource::Make(std::string* why_not) {
  if (Env("LEDGER_TEST_SQLITE_DSN").empty()) {
    if (why_not != nullptr) *why_not = "LEDGER_TEST_SQLITE_DSN is not set (no SQLite ODBC driver)";
    return nullptr;
  }
  std::unique_ptr<SqliteOdbcSource> s(new SqliteOdbcSource());
  s->dir_ = (std::filesystem::temp_directory_path() / ("ledger_odbc_" + UniqueSuffix())).string();
  std::filesystem::create_directories(s->dir_);
  s->file_ = s->dir_ + "/account.db";
  return s;
}

SqliteOdbcSource::~SqliteOdbcSource() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string SqliteOdbcSource::dsn() const { return Env("LEDGER_TEST_SQLITE_DSN") + ";Database=" + file_; }

std::unique_ptr<plat::db::Database> SqliteOdbcSource::Connect() const {
  return plat::db::OpenOdbc("ODBC;DSN=" + dsn());
}

// The text begins after "DSN=", which the caller puts in front: a source pg with database t_1_0_7
// gives "pg;Database=t_1_0_7".
std::string Place::dsn() const {
  if (!database_.empty()) return Env("LEDGER_TEST_PG_DSN") + ";Database=" + database_;
  // The driver runs ConnSettings after connecting: every connection sees only the schema.
  return Env("LEDGER_TEST_PG_DSN") + ";ConnSettings=SET search_path TO " + schema_;
}
std::string Place::uid() const { return Env("LEDGER_TEST_PG_UID"); }
std::string Place::pwd() const { return Env("LEDGER_TEST_PG_PWD"); }

std::unique_ptr<plat::db::Database> Place::Connect() const {
  // The file comes into being with the first connection; Make only chose its path.
  if (kind_ == Kind::Sqlite) return plat::db::OpenSqlite(path_, /*create=*/true);
  return plat::db::OpenOdbc("ODBC;DSN=" + dsn() + ";UID=" + uid() + ";PWD=" + pwd());
}

}  // namespace testdb
