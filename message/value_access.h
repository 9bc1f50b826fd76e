// Typed access to one column of a recordset's current row, column maps of a result, and
// the reading of a whole row as texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/db/db.h"

// Getters read by result position and let database errors through. A Null or a value of
// another type is converted, never refused (Null reads as "", 0 or false).
std::string GetDaoText(plat::db::Recordset& rs, int position);
int32_t GetDaoLong(plat::db::Recordset& rs, int position);
double GetDaoDouble(plat::db::Recordset& rs, int position);
bool GetDaoBool(plat::db::Recordset& rs, int position);

// Setters address a column by its name as the table defines it. A failure on the one
// column is ignored: the row is still written with the others. They return 1.
int SetDaoText(plat::db::Recordset& rs, const std::string& column, const std::string& value);
int SetDaoLong(plat::db::Recordset& rs, const std::string& column, int32_t value);
int SetDaoDouble(plat::db::Recordset& rs, const std::string& column, double value);
int SetDaoBool(plat::db::Recordset& rs, const std::string& column, unsigned char value);

// ",NAME-000,NAME-001,...": upper-case result column names with their positions.
std::string DaoFieldMap(plat::db::Recordset& rs);
std::string OdbcFieldMap(plat::db::Recordset& rs);

// Reads every column of the current row as text (Null as "") into `values`, which grows
// to hold them all; returns the number of result columns.
int OdbcRowValues(plat::db::Recordset& rs, std::vector<std::string>& values);

// Upper-cases single-byte letters only; GBK double-byte characters stay as they are.
std::string UpperAscii(const std::string& text);

// Position of the column `upper_name` in a column map, or -1 when the map lacks it.
int FindInFieldMap(const std::string& map, const std::string& upper_name);
