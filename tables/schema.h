// Database schemas generated from the table descriptions, for each engine.
//
// Identifiers: on SQLite tables and columns keep the case of their description; on
// PostgreSQL they are created in lower case, so that the unquoted upper-case statements
// of the rewriting for ODBC fold onto them. Both are always written quoted, so that
// column names which are keywords somewhere (text, type, row, server, Year) work.
//
// Texts: the server stores an empty text as one blank (see CTableRecord::GetValue), and
// trailing blanks of a text are not significant: texts that differ only in them are the
// same key and compare equal. On SQLite text columns compare so (COLLATE RTRIM); on
// PostgreSQL they are BPCHAR without a length, which keeps a text as written, blanks and
// all, and compares it without its trailing blanks. Another ODBC data source gets
// VARCHAR(n) and compares as that database does.
#pragma once

#include <string>
#include <vector>

#include "platform/db/db.h"

struct TableDesc;

// Which schema a database gets.
enum class SchemaFlavour { Sqlite, Postgres, OtherOdbc };
SchemaFlavour FlavourOf(const plat::db::Database& db);

// The identifier as the engine's schema holds it, quoted.
std::string QuoteIdent(const std::string& name, plat::db::Engine engine);

// The type of a text column of at most `length` bytes (0: any length).
std::string TextColumnType(SchemaFlavour flavour, int length);

// CREATE TABLE for the described table: columns in column order, the key as primary key.
std::string CreateTableSql(const TableDesc& desc, SchemaFlavour flavour);
// ALTER TABLE that adds the described non-key column `column` to the table, after its
// others, its rows holding the column's default.
std::string AddColumnSql(const TableDesc& desc, int column, SchemaFlavour flavour);
// An index beyond the tables' keys that the server's own statements look rows up by in a
// table that grows (the issue lines drawn on a stock-in line, summed at each save of it;
// what they took from its layers; the bookings of the postings on a kept row): its name as the schema holds it, and the CREATE INDEX IF NOT EXISTS that makes it.
struct ServerIndex {
  std::string name;
  std::string sql;
  std::string table, column;  // what it indexes, as the tables' description names them
};
// Those indexes for the flavour; none for another ODBC data source.
std::vector<ServerIndex> ServerIndexes(SchemaFlavour flavour);
