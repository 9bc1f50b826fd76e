// The base-data copy: turns a target account set into a fresh set holding the base data and
// the personnel files of a source set, with the amounts, credit limits, fund quotas and the
// financial status back at their starting values.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/progress.h"
#include "tools/tool_files.h"

class CDbGateway;
namespace plat::db {
class Database;
}

// The nine personnel tables, in the order in which they are copied.
const std::vector<std::string>& PersonnelTables();

// Copies every row of the nine personnel tables of `source` into `target`, through its
// upserts; a table not described yet is passed over.
void CopyPersonnelFiles(CDbGateway& target, plat::db::Database& source);

// The whole copy, in one transaction of the target: empties it, copies the base-data
// tables but CurrentStock, resets the financial status, the customers' and vendors'
// amounts and the warehouses' fund quota, and copies the personnel files. An SQLite target
// (`target_file`, its file; empty for an ODBC one) has the room for `bytes` (what it takes,
// the staged copy's size) checked with the reserve first, and kept as it writes: refused,
// raising DbError that names the room it needs, the target as it was.
void BaseDataCopy(CDbGateway& target, plat::db::Database& source, CToolProgress* progress,
                  const std::string& target_file = std::string(), long long bytes = 0);

// What a base-data copy takes of its source (the base-data tables but CurrentStock, the
// personnel files, the users' stored password hashes), read ahead into a file of the
// copy's own while nothing is held, so that the target is held only while BaseDataCopy
// empties and writes it from there.
class CBaseDataStage {
 public:
  // Reads it from `source`, every table in one snapshot of it (one read transaction;
  // REPEATABLE READ on PostgreSQL), into a file made afresh from `container` (the empty
  // account set of the local work database) in a folder of its own under `staging_root`
  // (StagingRoot; empty: the temporary directory's), each table's read under a serving
  // limit of `seconds` (0: only the server's stop). A source that stands still past it
  // ends the read with a DbError that says so; the file is removed on any failure. The
  // file's room is checked with the reserve before it is made and as it is filled.
  CBaseDataStage(plat::db::Database& source, const std::string& container, const std::string& staging_root,
                 int seconds, CToolProgress* progress);
  ~CBaseDataStage();  // closes and removes the file and its folder
  CBaseDataStage(const CBaseDataStage&) = delete;
  CBaseDataStage& operator=(const CBaseDataStage&) = delete;

  plat::db::Database& database();
  const std::string& file() const { return file_; }

 private:
  void Discard();

  std::unique_ptr<CStagingFolder> folder_;
  std::string file_;
  std::unique_ptr<CDbGateway> stage_;
};
