// The checks of a client statement's writes on SQLite, whose columns take any value: every
// row that the statement inserts or updates is held against what its columns take, as
// PostgreSQL's column types take it, so that a value one engine refuses the other refuses
// too (see Database::BeginClientSql).
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/db/db.h"

struct sqlite3;

namespace plat::db {

class SqliteWriteChecks {
 public:
  void SetKinds(std::shared_ptr<const ColumnKinds> kinds);

  // Whether the columns of the tables must be read (again): never read, or read at
  // another schema version than `schema_version`.
  bool Stale(int schema_version) const { return !loaded_ || schema_version != schema_version_; }
  // One column of a table of the database, in column order within its table.
  struct Column {
    std::string table, name, declared_type;
  };
  // The columns of every table of the database, read at `schema_version`.
  void Load(int schema_version, const std::vector<Column>& columns);

  // While watching, each row that a statement of `db` inserts or updates is checked; the
  // first refusal is kept (refusal()). Unwatch before anything else runs on `db`.
  void Watch(sqlite3* db);
  void Unwatch(sqlite3* db);
  // Why the first value refused since Watch was refused: "Table.Column cannot hold ...";
  // "" when none was.
  const std::string& refusal() const { return refusal_; }

 private:
  enum class Takes : uint8_t { Text, Whole, Small, Real, Anything };
  struct Table {
    std::string name;
    std::vector<std::string> columns;
    std::vector<Takes> takes;
  };

  static void PreUpdate(void* self, sqlite3* db, int op, const char* schema, const char* table, long long key,
                        long long new_key);
  void CheckRow(sqlite3* db, int op, const char* name, const Table* table);

  std::shared_ptr<const ColumnKinds> kinds_;
  std::unordered_map<std::string, Table> tables_;  // by the table's name in upper case
  bool loaded_ = false;
  int schema_version_ = 0;
  std::string refusal_;
};

}  // namespace plat::db
