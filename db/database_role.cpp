/*
 * Asks PostgreSQL in one query whether the connection's current role is a superuser or a member of
 * a server file or program role, and words the answer as a warning, empty when neither holds.
 */
#include "db/database_role.h"

namespace {

// pg_has_role is true for a superuser too; the first column tells the two apart.
constexpr const char* kRoleQuery =
    "SELECT rolsuper::int, pg_has_role(current_user, 'pg_read_server_files', 'MEMBER')::int, "
    "pg_has_role(current_user, 'pg_write_server_files', 'MEMBER')::int, "
    "pg_has_role(current_user, 'pg_execute_server_program', 'MEMBER')::int, current_user::text "
    "FROM pg_roles WHERE rolname = current_user";

}  // namespace

std::string WideRoleWarning(plat::db::Database& db) {
  if (db.engine() != plat::db::Engine::Postgres) return "";
  std::unique_ptr<plat::db::Recordset> rs;
  try {
    rs = db.QueryBound(kRoleQuery, {}, plat::db::RecordsetType::ForwardOnly);
  } catch (const plat::db::DbError&) {
    return "";  // not PostgreSQL
  }
  if (rs->IsEOF()) return "";
  const std::string role = rs->GetValue(4).AsText();
  std::string held;
  if (rs->GetValue(0).AsLong() != 0) {
    held = "is a superuser";
  } else {
    const char* const file_roles[] = {"pg_read_server_files", "pg_write_server_files", "pg_execute_server_program"};
    // The names must stay in the order of the query's columns 1 to 3, since column 0 is the
    // superuser flag. Flags 1, 0, 1 give "holds pg_read_server_files, pg_execute_server_program".
    for (int i = 0; i < 3; ++i) {
      if (rs->GetValue(i + 1).AsLong() == 0) continue;
      held += held.empty() ? "holds " : ", ";
      held += file_roles[i];
    }
  }
  if (held.empty()) return "";
  return "warning: the database role " + role + " " + held +
         ": client statements of this account set may reach beyond its database; give it a role that owns "
         "its database only";
}
