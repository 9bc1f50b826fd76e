// Databases for tests: an SQLite file in a fresh temporary folder, or a place of its own
// in the PostgreSQL test cluster reached through ODBC (LEDGER_TEST_PG_DSN, _UID, _PWD):
// an empty private schema, or a database copied from a template that holds the tables.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/db/db.h"
#include "tests/support/sanitized.h"

namespace testdb {

enum class Kind { Sqlite, Postgres };

// The engines of a test that runs on each: both in the Release suite; under a sanitizer
// `sanitized` only, for some of the longest, each on the engine whose own branches it
// holds (the other engine's code runs under the sanitizer in the other tests on it).
inline std::vector<Kind> Engines(Kind sanitized) {
  if (testsupport::kSanitized) return {sanitized};
  return {Kind::Sqlite, Kind::Postgres};
}

// What a place starts with: the tables that `build` makes in an empty database. On
// PostgreSQL the first test of a run that asks for it builds it once into a template
// database named after `fingerprint` (which must change whenever what `build` makes
// does), and every place is a copy of that template; on SQLite `build` runs for each place.
struct Template {
  std::string fingerprint;
  std::function<void(plat::db::Database& db)> build;
};

// One throw-away place for an account set; removed again on destruction.
class Place {
 public:
  // An empty place; nullptr (and the reason) when the engine is not available here.
  static std::unique_ptr<Place> Make(Kind kind, std::string* why_not);
  // A place that starts with what `start` makes.
  static std::unique_ptr<Place> Make(Kind kind, const Template& start, std::string* why_not);
  ~Place();

  Kind kind() const { return kind_; }
  // SQLite: path of the (not yet existing) file. PostgreSQL: what to hand CDbGateway::OpenOdbc.
  const std::string& path() const { return path_; }
  std::string dsn() const;  // the data-source name, with the place selected
  std::string uid() const;
  std::string pwd() const;
  const std::string& dir() const { return dir_; }

  // A fresh connection to the place (the SQLite file is created when missing).
  std::unique_ptr<plat::db::Database> Connect() const;

 private:
  Place() = default;
  Kind kind_ = Kind::Sqlite;
  std::string dir_, path_;
  std::string schema_;    // PostgreSQL: the private schema of an empty place
  std::string database_;  // PostgreSQL: the database of a place copied from a template
};

// An ODBC data source other than PostgreSQL: the suite's data source of the SQLite ODBC
// driver (LEDGER_TEST_SQLITE_DSN, which scripts/pg-cluster.sh defines where the driver is
// installed) on a file of its own in a fresh temporary folder.
class SqliteOdbcSource {
 public:
  // nullptr (and why) when the suite has no such data source.
  static std::unique_ptr<SqliteOdbcSource> Make(std::string* why_not);
  ~SqliteOdbcSource();  // removes the folder
  SqliteOdbcSource(const SqliteOdbcSource&) = delete;
  SqliteOdbcSource& operator=(const SqliteOdbcSource&) = delete;

  // What the server's configuration names as its data source, the file selected.
  std::string dsn() const;
  // The SQLite file behind it, made at the first connection.
  const std::string& file() const { return file_; }
  // A connection of the test's own, through the driver.
  std::unique_ptr<plat::db::Database> Connect() const;

 private:
  SqliteOdbcSource() = default;
  std::string dir_, file_;
};

const char* KindName(Kind kind);
inline void PrintTo(Kind kind, std::ostream* os) { *os << KindName(kind); }

}  // namespace testdb
