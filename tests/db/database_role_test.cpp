// The warning about an ODBC account set's role that reaches beyond its database, on the
// PostgreSQL test database with roles of the test's own.
#include "db/database_role.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "tests/support/db_fixture.h"

namespace {

TEST(DatabaseRole, WarnsOfASuperuserAndOfFileRolesOnly) {
  std::string why_not;
  auto place = testdb::Place::Make(testdb::Kind::Postgres, &why_not);
  if (!place) GTEST_SKIP() << why_not;
  auto db = place->Connect();
  // The suite's role made the cluster: a superuser.
  EXPECT_NE(WideRoleWarning(*db).find("is a superuser"), std::string::npos) << WideRoleWarning(*db);

  const std::string role = "ledger_role_" + std::to_string(::getpid());
  db->Execute("DROP ROLE IF EXISTS " + role);
  db->Execute("CREATE ROLE " + role + " NOLOGIN");
  struct Case {
    const char* grant;  // granted to the role before the check; empty: none
    const char* expected;  // in the warning; empty: no warning
  } cases[] = {
      {"", ""},
      {"pg_read_server_files", "holds pg_read_server_files"},
      {"pg_write_server_files", "holds pg_read_server_files, pg_write_server_files"},
      {"pg_execute_server_program", "pg_write_server_files, pg_execute_server_program"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.grant);
    if (*c.grant != '\0') db->Execute(std::string("GRANT ") + c.grant + " TO " + role);
    db->Execute("SET ROLE " + role);
    const std::string warning = WideRoleWarning(*db);
    db->Execute("RESET ROLE");
    if (*c.expected == '\0') {
      EXPECT_EQ(warning, "");
    } else {
      EXPECT_NE(warning.find(role + " " ), std::string::npos) << warning;
      EXPECT_NE(warning.find(c.expected), std::string::npos) << warning;
    }
  }
  db->Execute("DROP ROLE " + role);
}

TEST(DatabaseRole, NothingOnSqlite) {
  std::string why_not;
  auto place = testdb::Place::Make(testdb::Kind::Sqlite, &why_not);
  ASSERT_TRUE(place) << why_not;
  auto db = place->Connect();
  EXPECT_EQ(WideRoleWarning(*db), "");
}

}  // namespace
