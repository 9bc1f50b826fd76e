// The base-data copy: turns a target account set into a fresh set holding the base data and
// the personnel files of a source set, with the amounts, credit limits, fund quotas and the
// financial status back at their starting values.
#pragma once

#include <string>
#include <vector>

#include "tools/progress.h"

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
// amounts and the warehouses' fund quota, and copies the personnel files.
void BaseDataCopy(CDbGateway& target, plat::db::Database& source, CToolProgress* progress);
