#include "tests/support/table_template.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "db/gateway.h"
#include "platform/db/postgres/postgres_functions.h"
#include "tables/record.h"
#include "tables/schema.h"

namespace testdb {
namespace {

// A digest of the schema that the tables' descriptions make on PostgreSQL, with the
// server's indexes and the functions of client SQL (FNV-1a, 64 bits).
std::string SchemaFingerprint() {
  std::vector<std::string> statements;
  for (const TableDesc* desc : AllTableDescs()) statements.push_back(CreateTableSql(*desc, SchemaFlavour::Postgres));
  for (const ServerIndex& index : ServerIndexes(SchemaFlavour::Postgres)) statements.push_back(index.sql);
  statements.push_back(plat::db::JetFunctionsVersion());
  std::sort(statements.begin(), statements.end());
  return plat::db::TextsDigest(statements);
}

}  // namespace

const Template& EveryTable() {
  static const Template start{SchemaFingerprint(), [](plat::db::Database& db) { EnsureDescribedTables(db); }};
  return start;
}

}  // namespace testdb
