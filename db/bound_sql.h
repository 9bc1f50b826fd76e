// The server's own record statements, written once for every described table with the
// values bound as parameters, so that no value is altered on its way or can change the
// statement: the selections by key, inserts, updates and deletes.
#pragma once

#include <string>
#include <vector>

#include "platform/db/db.h"

struct TableDesc;

// "SELECT * FROM t WHERE k1 = ? AND k2 = ?" over the given columns.
std::string BoundSelectWhere(const TableDesc& desc, const std::vector<int>& columns,
                             plat::db::Engine engine);
// The read of the first row that the values of the given columns pick, and of no other
// (LIMIT 1 on SQLite and PostgreSQL; another ODBC data source is asked for all and read
// for the first). On PostgreSQL it selects the described columns (RowColumns), each as
// the type that the server's schema gives it, so that the database server can measure
// the row before it sends it (Database::QueryBoundRow); elsewhere every column.
std::string BoundSelectRow(const TableDesc& desc, const std::vector<int>& columns, plat::db::Engine engine);
// The columns of BoundSelectRow on PostgreSQL, as the engine names and reads them.
std::vector<plat::db::Database::RowColumn> RowColumns(const TableDesc& desc, plat::db::Engine engine);
// "INSERT INTO t (c1, ...) VALUES (?, ...)" over every column.
const std::string& BoundInsert(const TableDesc& desc, plat::db::Engine engine);
// "UPDATE t SET c = ?, ... WHERE k1 = ? AND ...": non-key columns, then the key.
const std::string& BoundUpdate(const TableDesc& desc, plat::db::Engine engine);
// "INSERT INTO t (c1, ...) VALUES (?, ...) ON CONFLICT (k1, ...) DO UPDATE SET c = EXCLUDED.c,
// ..." over every column, the key's columns left as they are (DO NOTHING when the key is
// every column): the insert or update of a row by its key in one statement, where the
// engine has it (Database::upserts).
std::string BoundUpsert(const TableDesc& desc, plat::db::Engine engine);
// The same statement in parts, for several rows at once.
const plat::db::UpsertForm& BoundUpsertForm(const TableDesc& desc, plat::db::Engine engine);
// "DELETE FROM t WHERE k1 = ? AND ...".
const std::string& BoundDelete(const TableDesc& desc, plat::db::Engine engine);

// The indexes of the key columns, 0 .. key_count - 1.
std::vector<int> KeyColumns(const TableDesc& desc);
