// Database schemas generated from the table descriptions, for each engine.
//
// Identifiers: on SQLite tables and columns keep the case of their description; on
// PostgreSQL they are created in lower case, so that the unquoted upper-case statements
// of the rewriting for ODBC fold onto them. Both are always written quoted, so that
// column names which are keywords somewhere (text, type, row, server, Year) work.
//
// Texts: the server stores an empty text as one blank (see CTableRecord::GetValue); on
// SQLite text columns also compare with trailing blanks not significant (RTRIM).
#pragma once

#include <string>

#include "platform/db/db.h"

struct TableDesc;

// The identifier as the engine's schema holds it, quoted.
std::string QuoteIdent(const std::string& name, plat::db::Engine engine);

// CREATE TABLE for the described table: columns in column order, the key as primary key.
std::string CreateTableSql(const TableDesc& desc, plat::db::Engine engine);
