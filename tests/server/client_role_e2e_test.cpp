// Client statements on PostgreSQL log in as a role of their own, on the real server binary:
// whatever a client's SQL does, the database's own rights keep the server's tables, their
// shape and the users' password hashes out of its reach, while a client's own tables take
// everything. Each case is judged by what the database holds after it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/db.h"
#include "tests/support/e2e_helpers.h"

namespace {

using plat::db::RecordsetType;
using plat::db::Value;
using testdb::Kind;
using testsupport::AdminLogin;
using testsupport::Ask;
using testsupport::DistrictRead;
using testsupport::DistrictSave;
using testsupport::ParameterRequest;
using testsupport::SessionClient;

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

bool Names(const std::string& text, const std::string& what) {
  return Lower(text).find(Lower(what)) != std::string::npos;
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// The cluster's administrator, for what another role of the cluster does.
std::unique_ptr<plat::db::Database> ClusterAdmin() {
  return plat::db::OpenOdbc("ODBC;DSN=" + Env("LEDGER_TEST_PG_DSN") + ";UID=" + Env("LEDGER_TEST_PG_UID") +
                            ";PWD=" + Env("LEDGER_TEST_PG_PWD"));
}

// How the set's role stands: the suite's (a superuser), or a role of its own that may
// create roles, whom the server makes the client role.
enum class SetRole { Suite, OwnCreatesRoles };

class ClientRoleTest : public ::testing::TestWithParam<SetRole> {
 protected:
  void SetUp() override {
    std::string why;
    if (Env("LEDGER_TEST_PG_DSN").empty()) GTEST_SKIP() << "LEDGER_TEST_PG_DSN is not set";
    if (!engine_.Prepare(Kind::Postgres, &why)) GTEST_SKIP() << why;
    direct_ = engine_.Direct();
    if (GetParam() == SetRole::OwnCreatesRoles) {
      role_ = engine_.OwnRole();
      direct_->ExecuteBound("ALTER ROLE " + role_ + " CREATEROLE", {});
    } else {
      role_ = Env("LEDGER_TEST_PG_UID");
    }
    // A table that a client made before client statements had a role of their own.
    direct_->ExecuteBound("CREATE TABLE earlier_mine (a integer)", {});
    if (GetParam() == SetRole::OwnCreatesRoles) direct_->ExecuteBound("ALTER TABLE earlier_mine OWNER TO " + role_, {});
    ASSERT_TRUE(engine_.Start()) << engine_.server().Output();
    admin_ = testsupport::LoggedIn(engine_.server(), AdminLogin());
    ASSERT_TRUE(admin_);
    client_ = Text("select current_database() || '_client'");
  }

  CMessageRecord Run(const std::string& sql) { return Ask(*admin_, testsupport::Statement(sql)); }
  void MustRun(const std::string& sql) {
    const CMessageRecord reply = Run(sql);
    ASSERT_EQ(reply.dest, "Y") << sql << ": " << reply.reject << "\n" << engine_.server().Output();
  }
  std::string Text(const std::string& sql) {
    auto rs = direct_->QueryBound(sql, {}, RecordsetType::ForwardOnly);
    return rs->IsEOF() || rs->GetValue(0).IsNull() ? "<none>" : rs->GetValue(0).AsText();
  }
  long Count(const std::string& sql) { return direct_->QueryBound(sql, {}, RecordsetType::ForwardOnly)->GetValue(0).AsLong(); }
  // The rows that a "Select" of `sql` filled its slot with.
  std::string SelectCount(const std::string& sql) {
    const std::string slot = std::to_string(++slots_);
    EXPECT_TRUE(admin_->SendMessage(ParameterRequest("S1", "Select", "DistrictCode", sql, slot), 'X'));
    return Ask(*admin_, ParameterRequest("S1", "Count", "", "", slot)).dest;
  }

  testsupport::EngineServer engine_;
  std::unique_ptr<plat::db::Database> direct_;
  std::unique_ptr<SessionClient> admin_;
  std::string role_, client_;
  int slots_ = 0;
};

// The client role is made, logs in, owns what clients make (also what they made before),
// and the set's role is a member of it.
TEST_P(ClientRoleTest, ClientStatementsRunAsTheClientRole) {
  EXPECT_FALSE(Names(engine_.server().Output(), "client statements run as the set's role")) << engine_.server().Output();
  MustRun("create table mine (a integer)");
  EXPECT_EQ(Text("select pg_get_userbyid(relowner) from pg_class where oid = 'mine'::regclass"), client_);
  EXPECT_EQ(Text("select pg_get_userbyid(relowner) from pg_class where oid = 'earlier_mine'::regclass"), client_);
  EXPECT_EQ(Text("select pg_get_userbyid(relowner) from pg_class where oid = 'districtcode'::regclass"), role_);
  EXPECT_EQ(Text("select pg_has_role('" + role_ + "', '" + client_ + "', 'MEMBER')::text"), "true");
  EXPECT_EQ(Text("select pg_has_role('" + client_ + "', '" + role_ + "', 'MEMBER')::text"), "false");
  // A Select, on a reader's connection, as the client role too.
  EXPECT_EQ(SelectCount("select '" + client_ + "' as DistCode where current_user = '" + client_ + "'"), "1");
}

INSTANTIATE_TEST_SUITE_P(SetRoles, ClientRoleTest, ::testing::Values(SetRole::Suite, SetRole::OwnCreatesRoles),
                         [](const ::testing::TestParamInfo<SetRole>& info) {
                           return std::string(info.param == SetRole::Suite ? "SuiteRole" : "OwnRoleCreatesRoles");
                         });

}  // namespace
