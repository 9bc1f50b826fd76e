// The Jet functions of client SQL on PostgreSQL: the definitions that an account set's
// database holds, so that Nz, Mid, Left, Right, Len, Val and Format answer there as they
// do on SQLite (platform/db/sqlite/sqlite_functions.h). The dialect step (PostgresDialect) calls
// them under their names jet_nz, jet_mid and so on.
#pragma once

#include <string>
#include <vector>

namespace plat::db {

// The statements that make the functions (CREATE OR REPLACE FUNCTION), in order.
std::vector<std::string> JetFunctionStatements();
// A digest of those statements: it changes whenever a definition does.
std::string JetFunctionsVersion();
// A digest of texts in their order (FNV-1a, 64 bits, as 16 hexadecimal digits).
std::string TextsDigest(const std::vector<std::string>& texts);

}  // namespace plat::db
