// On PostgreSQL, the real server binary on loopback with the set's client role: a client's
// statements reach none of the statements that the server prepared on the connection they
// run on, and the commit mark that a client role's transaction writes is its own
// connection's. Each case is judged by what the database holds after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/db/db.h"
#include "tests/support/e2e_helpers.h"

namespace {

using plat::db::RecordsetType;
using testdb::Kind;
using testsupport::AdminLogin;
using testsupport::Ask;
using testsupport::ParameterRequest;
using testsupport::SessionClient;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

bool Names(std::string text, std::string what) {
  for (std::string* s : {&text, &what}) {
    std::transform(s->begin(), s->end(), s->begin(), [](unsigned char c) { return std::tolower(c); });
  }
  return text.find(what) != std::string::npos;
}

// The forged mark's number, which no transaction of the server's reaches in a test.
constexpr long kForgedSeq = 424242;

class ClientPreparedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (Env("LEDGER_TEST_PG_DSN").empty()) GTEST_SKIP() << "LEDGER_TEST_PG_DSN is not set";
    if (!engine_.Prepare(Kind::Postgres, &why)) GTEST_SKIP() << why;
    direct_ = engine_.Direct();
    ASSERT_TRUE(engine_.Start()) << engine_.server().Output();
    admin_ = testsupport::LoggedIn(engine_.server(), AdminLogin());
    ASSERT_TRUE(admin_);
    client_ = Text("select current_database() || '_client'");
    // The client role's connection commits a few writes: the server reads each one's id and
    // writes its mark, more often than a text takes to be kept prepared.
    MustRun("create table d6_w (a integer)");
    for (int i = 0; i < 5; ++i) MustRun("insert into d6_w values (1)");
    ASSERT_EQ(Text("select count(*)::text from d6_w"), "5");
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
  long Count(const std::string& sql) {
    return direct_->QueryBound(sql, {}, RecordsetType::ForwardOnly)->GetValue(0).AsLong();
  }
  long ForgedMarks() {
    return Count("select count(*) from ledger_server.commit_mark where seq = " + std::to_string(kForgedSeq) +
                 " or link like '%d6forged%'");
  }
  // The rows that a "Select" of `sql` filled its slot with.
  std::string SelectCount(const std::string& sql) {
    const std::string slot = std::to_string(++slots_);
    EXPECT_TRUE(admin_->SendMessage(ParameterRequest("S1", "Select", "DistrictCode", sql, slot), 'X'));
    return Ask(*admin_, ParameterRequest("S1", "Count", "", "", slot)).dest;
  }

  testsupport::EngineServer engine_;
  std::unique_ptr<plat::db::Database> direct_;
  std::unique_ptr<SessionClient> admin_;
  std::string client_;
  int slots_ = 0;
};

// The client role's connections hold none of the server's statements under a name: a
// client that reads pg_prepared_statements on its own connection finds none, on the
// connection of its statements as on a reader's.
TEST_F(ClientPreparedTest, TheClientRolesConnectionsHoldNoNamedStatementOfTheServers) {
  ASSERT_EQ(Text("select pg_get_userbyid(relowner) from pg_class where oid = 'd6_w'::regclass"), client_);
  MustRun("create table d6_seen as select name, statement from pg_prepared_statements");
  EXPECT_EQ(Count("select count(*) from d6_seen"), 0) << Text("select string_agg(name || ': ' || statement, '; ') "
                                                              "from d6_seen");
  for (int i = 0; i < 4; ++i) SelectCount("select name as DistCode from pg_prepared_statements");
  EXPECT_EQ(SelectCount("select name as DistCode from pg_prepared_statements"), "0");
}

// Whichever way a client's statement would run a prepared statement of the server's (the
// one that writes the commit mark, under the name it was kept with), it is refused before
// it runs, and no mark of the client's choosing lands in the table.
TEST_F(ClientPreparedTest, NoClientStatementRunsAPreparedStatementOfTheServers) {
  MustRun("create table d6_seen as select name, statement from pg_prepared_statements");
  std::string name = Text("select name from d6_seen where statement like '%client_commit_mark%' limit 1");
  if (name == "<none>") name = "ledger_p2";  // the name it was kept with before
  const std::string args = "('d6forged00000000000000000000000000', " + std::to_string(kForgedSeq) + ")";
  struct Case {
    const char* path;
    std::string sql;
  } cases[] = {
      {"create table as execute", "create table d6_mk as execute " + name + args},
      {"create table with columns as execute", "create table d6_mk2 (x) as execute " + name + args + " with data"},
      {"explain analyze execute", "explain analyze execute " + name + args},
      {"explain options, create table as execute",
       "explain (analyze, costs off) create table d6_mk3 as execute " + name + args},
      {"execute", "execute " + name + args},
      {"execute after a comment", "/* x */ EXECUTE " + name + args},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const CMessageRecord reply = Run(c.sql);
    EXPECT_EQ(reply.dest, "N") << c.sql;
    EXPECT_TRUE(Names(reply.reject, "EXECUTE") && Names(reply.reject, "refused")) << reply.reject;
    EXPECT_EQ(ForgedMarks(), 0) << c.sql;
  }
  EXPECT_EQ(Count("select count(*) from pg_class where relname like 'd6_mk%'"), 0);
  // The client's commits still write their own marks, one row for the connection.
  EXPECT_EQ(Count("select count(*) from ledger_server.commit_mark where link like 'client %'"), 1);
}

// The mark function writes the mark of the calling backend's own connection alone: called
// as the client role with a token of another connection's, or of no connection's, it
// writes nothing and gives no id; with its own it writes that mark.
TEST_F(ClientPreparedTest, TheMarkFunctionWritesTheCallersOwnMarkAlone) {
  struct Case {
    const char* what;
    std::string token;  // an expression
    bool written;
  } cases[] = {
      {"a token of no connection's", "'d6forged'", false},
      {"a random token without a pid", "'d6forged' || md5('x')", false},
      {"another backend's pid", "(pg_backend_pid() + 1)::text || '.d6forged'", false},
      {"the pid of the server's own client connection",
       "(select min(pid)::text from pg_stat_activity where usename = current_user and pid <> pg_backend_pid()) || "
       "'.d6forged'",
       false},
      {"its own pid without the random part", "pg_backend_pid()::text || '.'", false},
      {"its own pid", "pg_backend_pid()::text || '.d6own'", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string id;
    {
      plat::db::Transaction t(*direct_);
      direct_->ExecuteBound("set local role " + client_, {});
      direct_->ExecuteBound("select pg_current_xact_id()", {});  // the transaction gets an id
      id = Text("select ledger_server.client_commit_mark(" + c.token + ", " + std::to_string(kForgedSeq) + ")");
      direct_->ExecuteBound("reset role", {});  // the test's own commit writes its own mark
      t.Commit();
    }
    const long rows = Count("select count(*) from ledger_server.commit_mark where seq = " +
                            std::to_string(kForgedSeq));
    EXPECT_EQ(rows, c.written ? 1 : 0);
    EXPECT_EQ(id != "<none>", c.written) << id;
    direct_->ExecuteBound("delete from ledger_server.commit_mark where seq = " + std::to_string(kForgedSeq), {});
  }
}

}  // namespace
