// The making of a database's tables in one transaction (CreateTables, db.h).
#include "platform/db/db.h"

namespace plat::db {

void CreateTables(Database& db, const std::vector<std::string>& create_statements) {
  Transaction t(db);
  for (const std::string& sql : create_statements) db.ExecuteBound(sql, {});
  t.Commit();
}

}  // namespace plat::db
