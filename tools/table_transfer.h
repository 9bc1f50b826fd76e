// The table transfer of an account set: emptying every table of a gateway's database, and
// copying every row of the tables (all of them, or the base-data ones) from another
// database into it through the gateway's upserts, so that each copied row is stamped and
// announced like a row a client saved. The tables are visited in registry order (the
// tables' names compared without regard to case); a table that is not described has no
// place in any database and is not visited. Emptying and copying all tables also take the
// server's own tables beside the books (the stored password hashes, what the postings
// note of the cost layers), so that they stay with the rows they belong to.
//
// None of these opens a transaction: a caller that must leave the target as it was after a
// failure runs them inside one (InToolTransaction).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/progress.h"

class CDbGateway;
namespace plat::db {
class Database;
}

// Whether the exclusion text names `table`: a comma, the exact name and a comma (",CurrentStock,").
bool ExcludesTable(const std::string& exclusion, const std::string& table);

// The 57 base-data tables of the base-data copy: the synchronised master tables and GenericConfig.
const std::vector<std::string>& BaseDataTables();

// Reads every row of `table` from `source` ("select * from <table> ", read-only; through
// ToOdbcSql and forward-only on ODBC) and writes each as it was read through the target's
// upsert (CDbGateway::UpsertCopied: no length check, the target's database decides); a row
// the target refuses raises a DbError naming the table and the row's key. `on_row`, when
// set, runs after each row.
// Copying UserInfo also copies the stored password hashes. Raises DbError, for example
// when the source lacks the table.
void TransferTable(CDbGateway& target, plat::db::Database& source, const std::string& table,
                   const std::function<void()>& on_row = {});

// Empties every table, and the stored password hashes with UserInfo. Returns 1.
int ClearAllTables(CDbGateway& target, CToolProgress* progress = nullptr);

// Copies every table not named in `exclusion` from `source`, the server's own tables into
// their present form, made in the target first where it lacks a table or column of them
// (EnsureServerTables). Returns 1. The progress of
// the copies counts the rows copied of the source's rows. With `limit_seconds` not
// negative, each table's count and copy runs under a serving limit of that many seconds
// (0: none but the server's stop), so that a source that stands still (a client's view in
// place of a table, a lock, a database that does not answer) ends the copy, raising
// StatementStopped that names the table.
int CopyAllTables(CDbGateway& target, plat::db::Database& source, const std::string& exclusion,
                  CToolProgress* progress = nullptr, int limit_seconds = -1);

// Copies the base-data tables not named in `exclusion` from `source`, as CopyAllTables
// does. Returns 1.
int CopyBaseTables(CDbGateway& target, plat::db::Database& source, const std::string& exclusion,
                   CToolProgress* progress = nullptr, int limit_seconds = -1);

// Copies `tables` from `source` in their order, as CopyAllTables does. Returns 1.
int CopyListedTables(CDbGateway& target, plat::db::Database& source, const std::vector<std::string>& tables,
                     CToolProgress* progress = nullptr, int limit_seconds = -1);

// Runs `work` in one transaction of the target's database: all of it is stored, or, when
// it raises, none. The change messages of its upserts are held until the commit and
// dropped on a rollback.
void InToolTransaction(CDbGateway& target, const std::function<void()>& work);
