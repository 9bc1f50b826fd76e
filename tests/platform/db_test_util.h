// Test databases on both engines: an SQLite file in a temporary folder, or the
// PostgreSQL data source named by LEDGER_TEST_PG_* in a schema of its own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/db/db.h"

namespace dbtest {

enum class Which { Sqlite, Postgres };

std::string Name(Which w);

// A column of a test table: name, and "T<n>" (text of n bytes), "D" (double),
// "L" (whole number) or "Y" (yes/no).
struct Col {
  const char* name;
  const char* type;
};

class TestDb {
 public:
  // Opens the engine; `skip_reason` is set when PostgreSQL is not configured.
  static std::unique_ptr<TestDb> Open(Which w, std::string& skip_reason);
  ~TestDb();

  plat::db::Database& db() { return *db_; }
  Which which() const { return which_; }

  // CREATE TABLE in the schema convention of the engine (lower-case quoted names).
  std::string CreateSql(const std::string& table, const std::vector<Col>& cols,
                        const std::vector<std::string>& key) const;
  void Create(const std::string& table, const std::vector<Col>& cols,
              const std::vector<std::string>& key);

  // A Jet statement as the gateway runs it: unchanged on SQLite, after ToOdbcSql on ODBC.
  void Jet(const std::string& sql);
  std::unique_ptr<plat::db::Recordset> JetQuery(const std::string& sql,
                                                plat::db::RecordsetType type);
  // A bound statement's identifier in the engine's case, double-quoted.
  std::string Id(const std::string& name) const;

  // Opens a second connection to the same database (SQLite file or PG schema).
  std::unique_ptr<plat::db::Database> Reopen() const;
  // The same as a read-only connection (OpenSqliteReader, OpenOdbcReader).
  std::unique_ptr<plat::db::Database> OpenReader() const;

 private:
  Which which_ = Which::Sqlite;
  std::string dir_, path_, connect_, schema_;
  std::unique_ptr<plat::db::Database> db_;
};

// Every row of `rs` from the current one on, each column as text.
std::vector<std::vector<std::string>> AllRows(plat::db::Recordset& rs);

}  // namespace dbtest
