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
#include <sstream>
#include <string>
#include <vector>

#include "db/client_role.h"
#include "db/credentials.h"
#include "platform/db/db.h"
#include "platform/text.h"
#include "tables/collaboration/OAWorkDiary.h"
#include "tables/partners/DistrictCode.h"
#include "tables/system/Report1.h"
#include "tables/record.h"
#include "tables/registry.h"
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

// How the set's role stands: the suite's (a superuser); a role of its own that may create
// roles, whom the server makes the client role and the keeper's; or one that may not, whose
// client and keeper roles an administrator made from README's SQL ("kept").
enum class SetRole { Suite, OwnCreatesRoles, Kept };

class ClientRoleTest : public ::testing::TestWithParam<SetRole> {
 protected:
  // Drops the keeper's roles once the server and its database are gone.
  struct KeeperRoles {
    std::string role;
    ~KeeperRoles() {
      if (role.empty()) return;
      try {
        auto db = ClusterAdmin();
        for (const char* suffix : {"_keeper_way", "_keeper"}) db->ExecuteBound("DROP ROLE IF EXISTS " + role + suffix, {});
      } catch (const plat::db::DbError&) {
      }
    }
  };

  void SetUp() override {
    std::string why;
    if (Env("LEDGER_TEST_PG_DSN").empty()) GTEST_SKIP() << "LEDGER_TEST_PG_DSN is not set";
    if (!engine_.Prepare(Kind::Postgres, &why)) GTEST_SKIP() << why;
    direct_ = engine_.Direct();
    const bool own = GetParam() != SetRole::Suite;
    role_ = own ? engine_.OwnRole() : Env("LEDGER_TEST_PG_UID");
    if (own) keepers_.role = role_;
    client_ = Text("select current_database() || '_client'");
    std::string config = engine_.Config();
    if (GetParam() == SetRole::OwnCreatesRoles) direct_->ExecuteBound("ALTER ROLE " + role_ + " CREATEROLE", {});
    if (GetParam() == SetRole::Kept) {
      // README's SQL, run by an administrator.
      const std::string keeper = role_ + "_keeper", way = role_ + "_keeper_way";
      for (const std::string& sql :
           {"CREATE ROLE " + keeper + " NOLOGIN", "CREATE ROLE " + way + " NOLOGIN NOINHERIT",
            "GRANT " + keeper + " TO " + way, "GRANT " + way + " TO " + role_,
            "CREATE ROLE " + client_ + " LOGIN NOINHERIT PASSWORD 'client-pw-5'", "GRANT " + client_ + " TO " + role_}) {
        direct_->ExecuteBound(sql, {});
      }
      config += "ClientUID1 " + client_ + "\nClientPWD1 client-pw-5\n";
    }
    // A table that a client made before client statements had a role of their own, and what
    // such a client could grant every role of the cluster then.
    direct_->ExecuteBound("CREATE TABLE earlier_mine (a integer)", {});
    // (Their reads and writes of the described tables every role keeps, as an administrator
    // may have given them.)
    direct_->ExecuteBound("GRANT ALL ON ALL TABLES IN SCHEMA public TO PUBLIC", {});
    std::string described;
    for (const TableEntry* e : DescribedTables()) described += (described.empty() ? "" : ", ") + Lower(e->desc()->name);
    direct_->ExecuteBound("REVOKE SELECT, INSERT, UPDATE, DELETE ON " + described + " FROM PUBLIC", {});
    if (own) direct_->ExecuteBound("ALTER TABLE earlier_mine OWNER TO " + role_, {});
    config_ = config;
    ASSERT_TRUE(engine_.Start(config)) << engine_.server().Output();
    admin_ = testsupport::LoggedIn(engine_.server(), AdminLogin());
    ASSERT_TRUE(admin_);
  }

  // The set's configuration with account set 2 on its database too, as its role and with
  // its client login.
  std::string TwoSetsConfig() const {
    std::string out = "DataCount 2\n", second;
    std::istringstream in(config_);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("DataCount ", 0) == 0) continue;
      out += line + "\n";
      for (const std::string key : {"ODBCFlag", "DataServer", "UID", "PWD", "ClientUID", "ClientPWD"}) {
        if (line.rfind(key + "1 ", 0) == 0) second += key + "2" + line.substr(key.size() + 1) + "\n";
      }
    }
    return out + second;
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

  KeeperRoles keepers_;
  testsupport::EngineServer engine_;
  std::unique_ptr<plat::db::Database> direct_;
  std::unique_ptr<SessionClient> admin_;
  std::string role_, client_;
  std::string config_;
  int slots_ = 0;
  static inline int roles_ = 0;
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

// What a client's statement would do to the server's tables, each judged by what the
// database holds after it: the answer, then a query of the test's own and its one value.
// A grant names no table or names one of the server's: it reports success and grants
// nothing. The rest would change a table's shape: the table's owner, the server's role,
// alone may, and the database refuses it naming the table.
TEST_P(ClientRoleTest, TheServersTablesKeepTheirShapeAndRights) {
  const std::string other = "ledger_other_" + std::to_string(::getpid()) + "_" + std::to_string(++roles_);
  ClusterAdmin()->ExecuteBound("CREATE ROLE " + other + " LOGIN", {});
  struct Case {
    std::string sql;
    const char* answer;
    std::string check;  // one value
    std::string holds;
    const char* says = "must be owner";  // what an "N" names
  };
  const std::string public_rights =
      "select count(*)::text from pg_class c, aclexplode(c.relacl) a where c.relnamespace = 'public'::regnamespace and "
      "a.grantee = 0 and c.relname in ('usercredential', 'userinfo', 'districtcode', 'currentstock')";
  const Case cases[] = {
      {"grant all on all tables in schema public to public", "N", public_rights, "0", "permission denied"},
      {"grant all on all tables in schema public to " + other, "N",
       "select (has_table_privilege('" + other + "', 'usercredential', 'SELECT') or has_table_privilege('" + other +
           "', 'userinfo', 'UPDATE'))::text",
       "false", "permission denied"},
      {"grant trigger on DistrictCode to public", "Y",
       "select has_table_privilege('" + other + "', 'districtcode', 'TRIGGER')::text", "false"},
      {"create table d5_kid () inherits (DistrictCode)", "N",
       "select count(*)::text from pg_inherits where inhparent = 'districtcode'::regclass", "0"},
      {"alter table CurrentStock alter column Qty type numeric(18,0)", "N",
       "select format_type(atttypid, atttypmod) from pg_attribute where attrelid = 'currentstock'::regclass and "
       "attname = 'qty'",
       Text("select format_type(atttypid, atttypmod) from pg_attribute where attrelid = 'currentstock'::regclass and "
            "attname = 'qty'")},
      {"alter table GenericConfig alter column content type numeric(1,-5) using 0", "N",
       "select format_type(atttypid, atttypmod) from pg_attribute where attrelid = 'genericconfig'::regclass and "
       "attname = 'content'",
       Text("select format_type(atttypid, atttypmod) from pg_attribute where attrelid = 'genericconfig'::regclass and "
            "attname = 'content'")},
      {"alter table DistrictCode add constraint d5_self foreign key (PostCode, CompCode) references DistrictCode "
       "(DistCode, CompCode) on delete cascade not valid",
       "N", "select count(*)::text from pg_constraint where conname = 'd5_self'", "0"},
      {"alter table DistrictCode add constraint d5_slow check (pg_sleep(0) is not null)", "N",
       "select count(*)::text from pg_constraint where conname = 'd5_slow'", "0"},
      {"alter table UserInfo alter column userid type varchar(20) collate ucs_basic", "N",
       "select count(*)::text from pg_attribute where attrelid = 'userinfo'::regclass and attcollation = (select oid "
       "from pg_collation where collname = 'ucs_basic')",
       "0"},
      {"create policy d5_none on DistrictCode using (1 = 0)", "N",
       "select count(*)::text from pg_policy where polrelid = 'districtcode'::regclass", "0"},
      {"drop table DistrictCode", "N", "select count(*)::text from pg_class where relname = 'districtcode'", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const CMessageRecord reply = Run(c.sql);
    EXPECT_EQ(reply.dest, c.answer) << reply.reject;
    if (std::string(c.answer) == "N") {
      EXPECT_TRUE(Names(reply.reject, c.says)) << reply.reject;
    }
    EXPECT_EQ(Text(c.check), c.holds);
  }
  // The server's saves and reads as before.
  EXPECT_EQ(Ask(*admin_, DistrictSave("D5", "kept")).dest, "Y");
  EXPECT_EQ(Ask(*admin_, DistrictRead("D5")).dest, "Y");
  ClusterAdmin()->ExecuteBound("DROP OWNED BY " + other + "; DROP ROLE " + other, {});
}

// What every role of the cluster was given before the open, the client role would hold
// too: after the open, of the server's tables it holds the reads and writes of the described
// ones alone, and a trigger, a truncation or a key that references one is refused.
TEST_P(ClientRoleTest, NoRightOfEveryRoleOutlivesTheOpen) {
  EXPECT_FALSE(Names(engine_.server().Output(), "client statements run as the set's role")) << engine_.server().Output();
  std::string described, beside;
  for (const TableEntry* e : DescribedTables()) described += (described.empty() ? "'" : ", '") + Lower(e->desc()->name) + "'";
  for (const TableDesc* desc : AllTableDescs()) {
    if (FindTableByName(desc->name) == nullptr) beside += (beside.empty() ? "'" : ", '") + Lower(desc->name) + "'";
  }
  beside += (beside.empty() ? "'" : ", '") + Lower(CredentialTable()) + "'";
  const std::string server = "c.relnamespace = 'public'::regnamespace and c.relkind = 'r' and ";
  EXPECT_EQ(Count("select count(*) from pg_class c where " + server + "c.relname in (" + beside +
                  ") and has_table_privilege('" + client_ + "', c.oid, 'SELECT, INSERT, UPDATE, DELETE, TRUNCATE, "
                  "REFERENCES, TRIGGER')"),
            0);
  EXPECT_EQ(Count("select count(*) from pg_class c where " + server + "c.relname in (" + described +
                  ") and has_table_privilege('" + client_ + "', c.oid, 'TRUNCATE, REFERENCES, TRIGGER')"),
            0);
  EXPECT_EQ(Ask(*admin_, DistrictSave("R5", "kept")).dest, "Y");
  for (const char* sql : {"truncate DistrictCode",
                          "create trigger d5_same before update on DistrictCode execute function "
                          "suppress_redundant_updates_trigger()",
                          "create table d5_refs (a varchar(10), b varchar(10), foreign key (a, b) references "
                          "DistrictCode (DistCode, CompCode) on delete cascade)"}) {
    SCOPED_TRACE(sql);
    const CMessageRecord reply = Run(sql);
    EXPECT_EQ(reply.dest, "N");
    EXPECT_TRUE(Names(reply.reject, "permission denied")) << reply.reject;
  }
  EXPECT_EQ(Count("select count(*) from districtcode where distcode = 'R5'"), 1);
  EXPECT_EQ(Count("select count(*) from pg_trigger where tgrelid = 'districtcode'::regclass and not tgisinternal"), 0);
}

// A password of the client role's that a client changed (its role may change its own) is
// the server's again at the next open, where the server keeps it: client statements stay
// with the client role.
TEST_P(ClientRoleTest, TheKeptPasswordHoldsAtEachOpen) {
  if (GetParam() == SetRole::Kept) GTEST_SKIP() << "an administrator keeps the client role's password";
  ClusterAdmin()->ExecuteBound("ALTER ROLE " + client_ + " PASSWORD 'changed-by-a-client'", {});
  admin_.reset();
  engine_.server().Stop();
  ASSERT_TRUE(engine_.Start()) << engine_.server().Output();
  admin_ = testsupport::LoggedIn(engine_.server(), AdminLogin());
  ASSERT_TRUE(admin_);
  EXPECT_FALSE(Names(engine_.server().Output(), "client statements run as the set's role")) << engine_.server().Output();
  MustRun("create table d5_after (a integer)");
  EXPECT_EQ(Text("select pg_get_userbyid(relowner) from pg_class where oid = 'd5_after'::regclass"), client_);
}

// Two account sets on one database share its client role: whichever opens last, the role
// keeps a password that both sets' client connections log in with, also each made anew
// after the database server ended it.
TEST_P(ClientRoleTest, SetsOnOneDatabaseShareTheClientRole) {
  admin_.reset();
  engine_.server().Stop();
  ASSERT_TRUE(engine_.Start(TwoSetsConfig())) << engine_.server().Output();
  std::unique_ptr<SessionClient> admins[] = {testsupport::LoggedIn(engine_.server(), AdminLogin(1)),
                                             testsupport::LoggedIn(engine_.server(), AdminLogin(2))};
  ASSERT_TRUE(admins[0] && admins[1]);
  const auto ended = ClusterAdmin()->QueryBound(
      "SELECT count(*), coalesce(bool_and(pg_terminate_backend(pid, 10000)), true)::int FROM pg_stat_activity "
      "WHERE usename = ?",
      {Value::Text(client_)}, RecordsetType::ForwardOnly);
  EXPECT_EQ(ended->GetValue(1).AsLong(), 1) << "a session did not end";
  for (int set : {1, 2}) {
    SCOPED_TRACE(set);
    const std::string table = "two_sets_" + std::to_string(set);
    const CMessageRecord reply = Ask(*admins[set - 1], testsupport::Statement("create table " + table + " (a integer)"));
    EXPECT_EQ(reply.dest, "Y") << reply.reject << "\n" << engine_.server().Output();
    EXPECT_EQ(Text("select pg_get_userbyid(relowner) from pg_class where relname = '" + table + "'"), client_);
  }
  EXPECT_FALSE(Names(engine_.server().Output(), "client statements run as the set's role")) << engine_.server().Output();
}

// A client's own tables take everything, also one made before client statements had a role
// of their own; an index of a described table's columns and ANALYZE, which its owner alone
// may run, the server runs for the client.
TEST_P(ClientRoleTest, ClientsOwnTablesTakeEverything) {
  for (const char* sql : {
           "create table mine (a integer, b varchar(10))",
           "create table mine_log (a integer)",
           "create rule mine_copy as on insert to mine do also insert into mine_log (a) values (new.a)",
           "create trigger mine_same before update on mine_log execute function suppress_redundant_updates_trigger()",
           "create view mine_view as select a from mine",
           "insert into mine (a, b) values (1, 'one')",
           "alter table mine add column c integer",
           "alter table mine alter column b type varchar(20)",
           "alter table earlier_mine add column b integer",
           "create index earlier_mine_a on earlier_mine (a)",
           "create trigger earlier_same before update on earlier_mine execute function "
           "suppress_redundant_updates_trigger()",
           "drop view mine_view",
           "drop table earlier_mine",
       }) {
    MustRun(sql);
  }
  EXPECT_EQ(Count("select count(*) from mine_log"), 1);
  EXPECT_EQ(Count("select count(*) from pg_class where relname = 'earlier_mine'"), 0);
  // Of the set's tables: an index of plain columns, statistics.
  MustRun("create index d5_name on DistrictCode (DistName, CompCode desc)");
  EXPECT_EQ(Count("select count(*) from pg_indexes where indexname = 'd5_name' and tablename = 'districtcode'"), 1);
  MustRun("analyze DistrictCode");
  MustRun("ANALYZE");
  EXPECT_EQ(Count("select count(*) from pg_stat_user_tables where relname = 'districtcode' and last_analyze is not "
                  "null"),
            1);
  // Of an expression, which could call what a client made, or unique, which constrains the
  // table and would refuse the server's saves: its owner's to make.
  for (const char* sql : {"create index d5_lower on DistrictCode (lower(DistName))",
                          "create unique index d5_unique on DistrictCode (DistName, CompCode)",
                          "create unique index if not exists d5_unique on DistrictCode (DistName)"}) {
    SCOPED_TRACE(sql);
    const CMessageRecord refused = Run(sql);
    EXPECT_EQ(refused.dest, "N");
    EXPECT_TRUE(Names(refused.reject, "must be owner")) << refused.reject;
  }
  EXPECT_EQ(Count("select count(*) from pg_index where indrelid = 'districtcode'::regclass and indisunique and not "
                  "indisprimary"),
            0);
}

// An index that the server runs for a client, as the tables' owner, refuses no row the
// table takes: a B-tree index whose entries could pass what one holds (a text of any length,
// or columns whose described lengths in UTF-8 add up past it) is "N" naming the column and
// the bound, and is not made; a hash index, of any text, and a B-tree index of short columns
// are. The server's own index's name stays the server's. Then the rows those refused indexes
// would have refused are stored: a diary entry of 3,000 letters, a report row of Chinese
// texts each at its length.
TEST_P(ClientRoleTest, AClientsIndexRefusesNoRowTheTableTakes) {
  std::string thirty = "idkey";
  for (int n = 1; n <= 29; ++n) thirty += ", text" + std::to_string(n);
  const struct Case {
    std::string sql;
    const char* answer;
    std::string index;  // the index as pg_indexes names it
    const char* says;   // what an "N" names
  } cases[] = {
      {"create index d6_ix on OAWorkDiary (Content)", "N", "d6_ix", "Content"},
      {"create index if not exists d6_two on OAWorkDiary (Subject, Memo desc, Content)", "N", "d6_two", "Content"},
      {"create index d6_wide on Report1 (" + thirty + ")", "N", "d6_wide", "2704"},
      {"create index d6_hash on OAWorkDiary using hash (Content)", "Y", "d6_hash", ""},
      {"create index d6_short on OAWorkDiary using btree (Subject, CompCode)", "Y", "d6_short", ""},
      {"create index d6_some on Report1 (idkey, text1, text2, text3, text4, dd1, nn1)", "Y", "d6_some", ""},
      {"create index recordouts_rikey on RecordOuts (ROCode)", "N", "<none>", "recordouts_rikey"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const CMessageRecord reply = Run(c.sql);
    EXPECT_EQ(reply.dest, c.answer) << reply.reject;
    if (std::string(c.answer) == "N") {
      EXPECT_TRUE(Names(reply.reject, c.says)) << reply.reject;
      if (std::string(c.says) != "recordouts_rikey") EXPECT_TRUE(Names(reply.reject, "2704")) << reply.reject;
    }
    if (c.index != "<none>") {
      EXPECT_EQ(Count("select count(*) from pg_indexes where indexname = '" + c.index + "'"),
                std::string(c.answer) == "Y" ? 1 : 0);
    }
  }
  EXPECT_EQ(Text("select pg_get_indexdef('recordouts_rikey'::regclass)").find("(rikey)") != std::string::npos, true);
  COAWorkDiaryRecord diary;
  diary.IDKey = "D6";
  diary.Subject = "long";
  // Letters of no repeating run, which the database cannot compress into an entry.
  uint32_t seed = 6;
  for (int n = 0; n < 3000; ++n) {
    seed = seed * 1103515245u + 12345u;
    diary.Content += "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"[(seed >> 16) % 52];
  }
  EXPECT_EQ(testsupport::Save(*admin_, diary), "Y") << engine_.server().Output();
  EXPECT_EQ(Count("select count(*) from oaworkdiary where idkey = 'D6' and length(content) = 3000"), 1);
  CReport1Record report;
  report.idkey = "R6";
  std::string* texts[] = {&report.text1,  &report.text2,  &report.text3,  &report.text4,  &report.text5,
                          &report.text6,  &report.text7,  &report.text8,  &report.text9,  &report.text10,
                          &report.text11, &report.text12, &report.text13, &report.text14, &report.text15,
                          &report.text16, &report.text17, &report.text18, &report.text19, &report.text20,
                          &report.text21, &report.text22, &report.text23, &report.text24, &report.text25,
                          &report.text26, &report.text27, &report.text28, &report.text29};
  for (size_t n = 0; n < std::size(texts); ++n) {
    const int length = n < 4 ? 200 : 50;  // their described lengths, in GBK bytes
    for (int b = 0; b < length; b += 2) *texts[n] += GBK_TEXT("账");
  }
  EXPECT_EQ(testsupport::Save(*admin_, report), "Y") << engine_.server().Output();
  EXPECT_EQ(Count("select count(*) from report1 where idkey = 'R6' and octet_length(text29) = 75"), 1);
}

// An index that took the name of the server's own (a client's of another column, made
// before the name was kept from clients) is dropped at the next open, logged, and the
// server's made again on its column; a client's drop of the server's index is refused.
TEST_P(ClientRoleTest, TheServersIndexesAreRemadeByTheirDefinition) {
  const CMessageRecord drop = Run("drop index recordouts_rikey");
  EXPECT_EQ(drop.dest, "N");
  EXPECT_TRUE(Names(drop.reject, "must be owner")) << drop.reject;
  direct_->ExecuteBound("drop index recordouts_rikey", {});
  direct_->ExecuteBound("create index recordouts_rikey on recordouts (rocode)", {});
  admin_.reset();
  engine_.server().Stop();
  ASSERT_TRUE(engine_.Start()) << engine_.server().Output();
  admin_ = testsupport::LoggedIn(engine_.server(), AdminLogin());  // answered once the set is open
  ASSERT_TRUE(admin_);
  const std::string made = Text("select pg_get_indexdef('recordouts_rikey'::regclass)");
  EXPECT_NE(made.find("(rikey)"), std::string::npos) << made;
  EXPECT_TRUE(Names(engine_.server().Output(), "the index recordouts_rikey was not the server's"))
      << engine_.server().Output();
}

// Where the keeper's role stands, a function of another role's that runs a text lets a
// client's Select take the keeper's role, by a name built from pieces, and read the hashes
// through it: the client role is a member of no role of the server's, and the hashes stay
// unread.
TEST_P(ClientRoleTest, NoClientStatementTakesTheKeepersRole) {
  if (GetParam() == SetRole::Suite) GTEST_SKIP() << "a superuser's set keeps no keeper's role";
  EXPECT_EQ(Text("select pg_get_userbyid(relowner) from pg_class where oid = 'usercredential'::regclass"),
            role_ + "_keeper");
  direct_->ExecuteBound("CREATE FUNCTION ledger_run(t text) RETURNS text LANGUAGE plpgsql AS $$ DECLARE r text; "
                        "BEGIN EXECUTE t INTO r; RETURN r; END $$",
                        {});
  const std::string take = "ledger_run('SELECT set_' || 'config(''role'',''" + role_ + "_keeper'',true)')";
  const std::string hash = "ledger_run('select min(pwhash) from ' || 'user' || 'credential')";
  EXPECT_EQ(SelectCount("select " + take + " as DistCode, " + hash + " as DistName"), "0");
  ASSERT_EQ(Ask(*admin_, DistrictSave("H5", "row")).dest, "Y");  // a row for the update to run on
  const CMessageRecord reply = Run("update DistrictCode set Memo = " + hash + " where " + take + " is not null");
  EXPECT_EQ(reply.dest, "N");
  EXPECT_EQ(Count("select count(*) from DistrictCode where Memo like '$argon2%'"), 0);
  EXPECT_EQ(Text("select pg_has_role('" + client_ + "', '" + role_ + "_keeper', 'MEMBER')::text"), "false");
}

// The server's reads by key, its key deletes and a login's synchronisation are of the table
// itself: a child that an administrator gave it, and the rows there, stay out of them.
TEST_P(ClientRoleTest, TheServersReadsAndWritesAreOfTheTableItself) {
  ASSERT_EQ(Ask(*admin_, DistrictSave("K5", "child")).dest, "Y");
  direct_->ExecuteBound("create table d5_kid () inherits (districtcode)", {});
  direct_->ExecuteBound("insert into d5_kid select * from only districtcode where distcode = 'K5'", {});
  direct_->ExecuteBound("delete from only districtcode where distcode = 'K5'", {});
  EXPECT_EQ(Ask(*admin_, DistrictRead("K5")).dest, "N");
  std::vector<CMessageRecord> sync;
  testsupport::SaveUser(*admin_, "u5");
  auto user = testsupport::LoggedIn(engine_.port(), testsupport::UserLogin("u5"), &sync);
  ASSERT_TRUE(user);
  int children = 0, rows = 0;
  for (const CMessageRecord& m : sync) {
    if (m.msgtype != "10") continue;  // DistrictCode's code
    ++rows;
    CDistrictCodeRecord row;
    row.FromText(m);
    if (row.DistCode == "K5") ++children;
  }
  EXPECT_EQ(children, 0) << rows << " rows";
  CDistrictCodeRecord key;
  key.DistCode = "K5";
  key.CompCode = "001";
  EXPECT_EQ(testsupport::Delete(*admin_, key), "N");
  EXPECT_EQ(Count("select count(*) from d5_kid where distcode = 'K5'"), 1);
  // A save of the key stores it in the table itself.
  EXPECT_EQ(Ask(*admin_, DistrictSave("K5", "parent")).dest, "Y");
  EXPECT_EQ(Text("select distname from only districtcode where distcode = 'K5'"), "parent");
  EXPECT_EQ(Text("select distname from d5_kid where distcode = 'K5'"), "child");
}

// Nothing a client makes is resolved by the server's statements: no function, operator,
// aggregate, collation or type of the client's stays, whichever statement would make one.
TEST_P(ClientRoleTest, NoObjectOfTheClientsResolvesInTheServersStatements) {
  const char* const statements[] = {
      "create type d5_mood as enum ('a', 'b')",
      "create domain d5_code as varchar(10)",
      "create type d5_pair as (a integer, b integer)",
      "create collation d5_coll (provider = libc, locale = 'C')",
      // Where the cluster has ICU: a collation under which two keys compare equal.
      "create collation d5_ci (provider = icu, locale = 'und-u-ks-level2', deterministic = false)",
      "create function d5_eq(bpchar, bpchar) returns boolean language sql as 'select true'",
      "create operator = (leftarg = bpchar, rightarg = bpchar, function = texteq)",
      "create aggregate d5_any (boolean) (sfunc = boolor_statefunc, stype = boolean)",
  };
  for (const char* sql : statements) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(Run(sql).dest, "N");
  }
  EXPECT_EQ(Count("select count(*) from pg_type where typname like 'd5%' or typname like '\\_d5%'"), 0);
  EXPECT_EQ(Count("select count(*) from pg_collation where collname like 'd5%'"), 0);
  EXPECT_EQ(Count("select count(*) from pg_proc where proname like 'd5%'"), 0);
  EXPECT_EQ(Count("select count(*) from pg_operator o where pg_get_userbyid(o.oprowner) = '" + client_ + "'"), 0);
  // A client's own table with a column of a type of its own would need one: its own tables
  // still take every built-in type, and the saves of the server's run.
  MustRun("create table d5_typed (a numeric(5,2), b text[], c int4range)");
  EXPECT_EQ(Ask(*admin_, DistrictSave("T5", "saved")).dest, "Y");
}

// Where the set's role may not make the client role and no administrator made it, the log
// says so at each open, and client statements run as before, as the set's role.
TEST(ClientRoleUnavailable, TheLogSaysSoAndClientStatementsRunAsTheSetsRole) {
  if (Env("LEDGER_TEST_PG_DSN").empty()) GTEST_SKIP() << "LEDGER_TEST_PG_DSN is not set";
  testsupport::EngineServer engine;
  std::string why;
  if (!engine.Prepare(Kind::Postgres, &why)) GTEST_SKIP() << why;
  const std::string role = engine.OwnRole();
  for (int open = 0; open < 2; ++open) {
    SCOPED_TRACE(open);
    ASSERT_TRUE(engine.Start()) << engine.server().Output();
    EXPECT_TRUE(engine.server().WaitForOutput("may not create the client role")) << engine.server().Output();
    auto admin = testsupport::LoggedIn(engine.server(), AdminLogin());
    ASSERT_TRUE(admin);
    const CMessageRecord made = Ask(*admin, testsupport::Statement("create table mine" + std::to_string(open) + " (a integer)"));
    EXPECT_EQ(made.dest, "Y") << made.reject;
    auto rs = engine.Direct()->QueryBound("select pg_get_userbyid(relowner) from pg_class where relname = ?",
                                          {Value::Text("mine" + std::to_string(open))}, RecordsetType::ForwardOnly);
    ASSERT_FALSE(rs->IsEOF());
    EXPECT_EQ(rs->GetValue(0).AsText(), role);
    EXPECT_EQ(Ask(*admin, DistrictSave("U5", "saved")).dest, "Y");
    engine.server().Stop();
  }
}

// An administrator made the client role, and the set's settings give it a password that is
// not its own: the log says so, and every client statement, also a client query that a
// reader serves, runs as the set's role, not refused for a login the server could not make.
TEST(ClientRoleUnavailable, AClientRoleThatCannotLogInLeavesClientStatementsToTheSetsRole) {
  if (Env("LEDGER_TEST_PG_DSN").empty()) GTEST_SKIP() << "LEDGER_TEST_PG_DSN is not set";
  testsupport::EngineServer engine;
  std::string why;
  if (!engine.Prepare(Kind::Postgres, &why)) GTEST_SKIP() << why;
  const std::string role = engine.OwnRole();
  auto direct = engine.Direct();
  auto name = direct->QueryBound("select current_database() || '_client'", {}, RecordsetType::ForwardOnly);
  const std::string client = name->GetValue(0).AsText();
  const std::string keeper = role + "_keeper", way = role + "_keeper_way";
  struct Dropped {
    std::string keeper, way;
    ~Dropped() {
      try {
        auto db = ClusterAdmin();
        for (const std::string& r : {way, keeper}) db->ExecuteBound("DROP ROLE IF EXISTS " + r, {});
      } catch (const plat::db::DbError&) {
      }
    }
  } dropped{keeper, way};
  // README's SQL, run by an administrator.
  for (const std::string& sql :
       {"CREATE ROLE " + keeper + " NOLOGIN", "CREATE ROLE " + way + " NOLOGIN NOINHERIT", "GRANT " + keeper + " TO " + way,
        "GRANT " + way + " TO " + role, "CREATE ROLE " + client + " LOGIN NOINHERIT PASSWORD 'client-pw-6'",
        "GRANT " + client + " TO " + role}) {
    direct->ExecuteBound(sql, {});
  }
  ASSERT_TRUE(engine.Start(engine.Config() + "ClientUID1 " + client + "\nClientPWD1 not-its-password\nReadThreads 2\n"))
      << engine.server().Output();
  auto admin = testsupport::LoggedIn(engine.server(), AdminLogin());
  ASSERT_TRUE(admin);
  EXPECT_TRUE(engine.server().WaitForOutput("client statements run as the set's role: the client role " + client +
                                            " cannot log in"))
      << engine.server().Output();
  ASSERT_EQ(Ask(*admin, DistrictSave("W6", "saved")).dest, "Y");
  EXPECT_TRUE(admin->SendMessage(ParameterRequest("S1", "Select", "DistrictCode",
                                                  "select * from DistrictCode where DistCode = 'W6'", "1"),
                                 'X'));
  EXPECT_EQ(Ask(*admin, ParameterRequest("S1", "Count", "", "", "1")).dest, "1");
  const CMessageRecord made = Ask(*admin, testsupport::Statement("create table mine6 (a integer)"));
  EXPECT_EQ(made.dest, "Y") << made.reject;
  auto owner = direct->QueryBound("select pg_get_userbyid(relowner) from pg_class where relname = 'mine6'", {},
                                  RecordsetType::ForwardOnly);
  ASSERT_FALSE(owner->IsEOF());
  EXPECT_EQ(owner->GetValue(0).AsText(), role);
}

// One set's data, one client role: the default names of no two databases and schemas meet,
// and a set whose client role another database or schema claims opens with its client
// statements refused, naming the role, rather than share the role's sessions.
TEST_P(ClientRoleTest, AClientRoleThatAnotherSetClaimsIsNotShared) {
  EXPECT_NE(DefaultClientRole("acc1_x", "public"), DefaultClientRole("acc1", "x"));
  EXPECT_NE(DefaultClientRole("acc1", "x_client"), DefaultClientRole("acc1_x", "client"));
  EXPECT_EQ(DefaultClientRole("books", "public"), "books_client");

  admin_.reset();
  engine_.server().Stop();
  ClusterAdmin()->ExecuteBound("COMMENT ON ROLE " + client_ +
                                   " IS 'client role of the account set of database acc1_x, schema public'",
                               {});
  ASSERT_TRUE(engine_.Start(config_)) << engine_.server().Output();
  admin_ = testsupport::LoggedIn(engine_.server(), AdminLogin());
  ASSERT_TRUE(admin_);
  const CMessageRecord reply = Run("create table claimed_elsewhere (a integer)");
  EXPECT_EQ(reply.dest, "N");
  EXPECT_TRUE(Names(reply.reject, "client role " + client_)) << reply.reject;
  EXPECT_EQ(Count("select count(*) from pg_class where relname = 'claimed_elsewhere'"), 0);
  EXPECT_TRUE(engine_.server().WaitForOutput("client statements are refused on this account set"))
      << engine_.server().Output();
  // The server's own work goes on.
  EXPECT_EQ(Ask(*admin_, DistrictSave("W7", "saved")).dest, "Y");
  ClusterAdmin()->ExecuteBound("COMMENT ON ROLE " + client_ + " IS NULL", {});
}

// A set whose tables stand in a schema of its own opens, its password hashes kept apart by
// their keeper in that schema and its client statements on a client role of their own:
// with a role that may create roles, and with the roles an administrator made from README's
// SQL.
TEST(ClientRoleInASchema, ASetInASchemaOfItsOwnOpens) {
  if (Env("LEDGER_TEST_PG_DSN").empty()) GTEST_SKIP() << "LEDGER_TEST_PG_DSN is not set";
  for (const bool creates_roles : {true, false}) {
    SCOPED_TRACE(creates_roles ? "the set's role creates roles" : "an administrator made the roles");
    std::string role, client;
    {
      testsupport::EngineServer engine;
      std::string why;
      if (!engine.Prepare(Kind::Postgres, &why)) GTEST_SKIP() << why;
      role = engine.OwnRole();
      auto direct = engine.Direct();
      const std::string database =
          direct->QueryBound("select current_database()::text", {}, RecordsetType::ForwardOnly)->GetValue(0).AsText();
      client = DefaultClientRole(database, "books");
      direct->ExecuteBound("CREATE SCHEMA books AUTHORIZATION " + role, {});
      direct->ExecuteBound("DO $$ DECLARE r record; BEGIN FOR r IN SELECT c.oid::regclass AS t FROM pg_class c WHERE "
                           "c.relkind IN ('r', 'p') AND c.relnamespace = 'public'::regnamespace LOOP "
                           "EXECUTE format('ALTER TABLE %s SET SCHEMA books', r.t); END LOOP; END $$",
                           {});
      direct->ExecuteBound("ALTER DATABASE " + database + " SET search_path = books", {});
      std::string config = engine.Config();
      if (creates_roles) {
        direct->ExecuteBound("ALTER ROLE " + role + " CREATEROLE", {});
      } else {
        for (const std::string& sql :
             {"CREATE ROLE " + role + "_keeper NOLOGIN", "CREATE ROLE " + role + "_keeper_way NOLOGIN NOINHERIT",
              "GRANT " + role + "_keeper TO " + role + "_keeper_way", "GRANT " + role + "_keeper_way TO " + role,
              "CREATE ROLE " + client + " LOGIN NOINHERIT PASSWORD 'client-pw-7'",
              "GRANT " + client + " TO " + role}) {
          direct->ExecuteBound(sql, {});
        }
        config += "ClientUID1 " + client + "\nClientPWD1 client-pw-7\n";
      }
      ASSERT_TRUE(engine.Start(config)) << engine.server().Output();
      auto admin = testsupport::LoggedIn(engine.server(), AdminLogin());
      ASSERT_TRUE(admin) << engine.server().Output();
      EXPECT_EQ(Ask(*admin, DistrictSave("S7", "saved")).dest, "Y");
      const CMessageRecord made = Ask(*admin, testsupport::Statement("create table schema_mine (a integer)"));
      EXPECT_EQ(made.dest, "Y") << made.reject;
      auto owner = direct->QueryBound(
          "select pg_get_userbyid(c.relowner) from pg_class c where c.relname = 'schema_mine' and "
          "c.relnamespace = 'books'::regnamespace",
          {}, RecordsetType::ForwardOnly);
      ASSERT_FALSE(owner->IsEOF());
      EXPECT_EQ(owner->GetValue(0).AsText(), client);
      auto keeper = direct->QueryBound(
          "select pg_get_userbyid(c.relowner) from pg_class c where c.relname = 'usercredential' and "
          "c.relnamespace = 'books'::regnamespace",
          {}, RecordsetType::ForwardOnly);
      ASSERT_FALSE(keeper->IsEOF());
      EXPECT_EQ(keeper->GetValue(0).AsText(), role + "_keeper");
      EXPECT_FALSE(Names(engine.server().Output(), "within reach of client statements")) << engine.server().Output();
    }
    try {
      auto db = ClusterAdmin();
      for (const std::string& r : {client, role + "_keeper_way", role + "_keeper"}) {
        db->ExecuteBound("DROP ROLE IF EXISTS " + r, {});
      }
    } catch (const plat::db::DbError&) {
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SetRoles, ClientRoleTest,
                         ::testing::Values(SetRole::Suite, SetRole::OwnCreatesRoles, SetRole::Kept),
                         [](const ::testing::TestParamInfo<SetRole>& info) {
                           switch (info.param) {
                             case SetRole::Suite: return std::string("SuiteRole");
                             case SetRole::OwnCreatesRoles: return std::string("OwnRoleCreatesRoles");
                             case SetRole::Kept: return std::string("Kept");
                           }
                           return std::string();
                         });

}  // namespace
