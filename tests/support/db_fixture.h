// Databases for tests: an SQLite file in a fresh temporary folder, or a private schema in
// the PostgreSQL test database reached through ODBC (LEDGER_TEST_PG_DSN, _UID, _PWD).
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "platform/db/db.h"

namespace testdb {

enum class Kind { Sqlite, Postgres };

// One throw-away place for an account set; removed again on destruction.
class Place {
 public:
  // Returns nullptr (and the reason) when the engine is not available here.
  static std::unique_ptr<Place> Make(Kind kind, std::string* why_not);
  ~Place();

  Kind kind() const { return kind_; }
  // SQLite: path of the (not yet existing) file. PostgreSQL: what to hand CDbGateway::OpenOdbc.
  const std::string& path() const { return path_; }
  std::string dsn() const;  // the data-source name, with the private schema selected
  std::string uid() const;
  std::string pwd() const;
  const std::string& dir() const { return dir_; }

  // A fresh connection to the place (the SQLite file is created when missing).
  std::unique_ptr<plat::db::Database> Connect() const;

 private:
  Place() = default;
  Kind kind_ = Kind::Sqlite;
  std::string dir_, path_, schema_;
};

const char* KindName(Kind kind);
inline void PrintTo(Kind kind, std::ostream* os) { *os << KindName(kind); }

}  // namespace testdb
