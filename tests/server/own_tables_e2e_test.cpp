// The server's own tables answer to the server alone, on the real server binary, on an
// SQLite account set and on PostgreSQL through ODBC. A client's statement that makes a
// trigger or a rule on one of them, renames one, puts a view under one's name or gives one
// another owner is answered "N" naming the table and what it did, the table left as it
// was; a client's own table takes all of it. The users' password hashes are out of client
// SQL's reach by every path that a client has (on PostgreSQL by the privileges of a role of
// their own where the set's role may become it, pg_stats after ANALYZE included), and the
// users log in as before. Every write is judged by the rows it leaves: a posted receipt
// deleted under an administrator's rule or trigger that keeps its cost layers is answered
// "N" with everything kept, a key delete that a rule turns elsewhere is "N", and two saves of
// the same row that an administrator's trigger passes by as unchanged are both "Y". A read
// by key reads one row: a view that adds 100,000 long rows under one key costs the server
// no memory, and on PostgreSQL six reads at once of a 150 MB value stay far below one copy
// of it, each answered "N" naming the bound. A synchronised table is passed over only when
// it is absent, not where a view in its place fails as if a table were missing; and on
// PostgreSQL a 57P01 that a function raises at ERROR fails that statement alone, on the
// same session.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/db.h"
#include "tables/partners/DistrictCode.h"
#include "tables/stock/CurrentStock.h"
#include "tables/stock/FIFOCost.h"
#include "tables/stockdocs/RecordIn.h"
#include "tables/stockdocs/RecordIns.h"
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
using testsupport::UserLogin;

constexpr long long kMiB = 1024 * 1024;

bool Names(const std::string& text, const std::string& what) {
  auto lower = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
  };
  return lower(text).find(lower(what)) != std::string::npos;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A server on one account set of the parameter's engine, its administrator logged in.
class OwnTablesTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    std::string why;
    if (!engine_.Prepare(GetParam(), &why)) GTEST_SKIP() << why;
    ASSERT_TRUE(engine_.Start(engine_.Config() + Extra())) << engine_.server().Output();
    admin_ = testsupport::LoggedIn(engine_.server(), AdminLogin());
    ASSERT_TRUE(admin_);
    direct_ = engine_.Direct();
  }
  virtual std::string Extra() const { return std::string(); }

  bool postgres() const { return GetParam() == Kind::Postgres; }
  CMessageRecord Run(const std::string& sql) { return Ask(*admin_, testsupport::Statement(sql)); }
  void MustRun(const std::string& sql) {
    const CMessageRecord reply = Run(sql);
    ASSERT_EQ(reply.dest, "Y") << sql << ": " << reply.reject;
  }
  // The rows that a "Select" of `sql` filled its slot with.
  std::string SelectCount(SessionClient& client, const std::string& sql) {
    const std::string slot = std::to_string(++slots_);
    EXPECT_TRUE(client.SendMessage(ParameterRequest("S1", "Select", "DistrictCode", sql, slot), 'X'));
    return Ask(client, ParameterRequest("S1", "Count", "", "", slot)).dest;
  }
  // An administrator's statements, beside the server.
  void Plant(const std::vector<std::string>& statements) {
    for (const std::string& sql : statements) direct_->ExecuteBound(sql, {});
  }
  long Count(const std::string& sql) {
    return direct_->QueryBound(sql, {}, RecordsetType::ForwardOnly)->GetValue(0).AsLong();
  }
  std::string Stored(const std::string& code, const std::string& column) {
    auto rs = direct_->QueryBound("select " + column + " from DistrictCode where DistCode = ?", {Value::Text(code)},
                                  RecordsetType::ForwardOnly);
    return rs->IsEOF() ? "<none>" : rs->GetValue(0).AsText();
  }
  void Save(const std::string& code, const std::string& name) {
    ASSERT_EQ(Ask(*admin_, DistrictSave(code, name)).dest, "Y") << code;
  }

  testsupport::EngineServer engine_;
  std::unique_ptr<SessionClient> admin_;
  std::unique_ptr<plat::db::Database> direct_;
  int slots_ = 0;
};

// Each client statement on a server's table, then on a table of the client's own. `{T}`
// stands for the table. The refused ones leave the server's table as it was: its row is
// still read and written, and nothing of the statement stayed: also a drop of the table
// and a table made anew under its name (on PostgreSQL the table is the server's role's,
// whose rights refuse them).
TEST_P(OwnTablesTest, ClientStatementsLeaveTheServersTablesAsTables) {
  const std::string other = "ledger_other_" + std::to_string(::getpid());
  if (postgres()) Plant({"CREATE ROLE " + other + " NOLOGIN"});
  struct Case {
    const char* name;
    std::string sqlite, postgres;  // empty: not on that engine
    std::string what;              // what the refusal names beside the table
    std::string sqlite_what = "";  // on SQLite, where it names another step first
  };
  const Case cases[] = {
      {"a trigger", "CREATE TRIGGER drop_new AFTER INSERT ON {T} BEGIN DELETE FROM {T} WHERE rowid = new.rowid; END",
       "CREATE TRIGGER same_rows BEFORE UPDATE ON {T} EXECUTE FUNCTION suppress_redundant_updates_trigger()",
       "trigger on table"},
      {"a rule", "", "CREATE RULE keep_rows AS ON DELETE TO {T} DO INSTEAD NOTHING", "rule on table"},
      {"a rename", "ALTER TABLE {T} RENAME TO {T}_real", "ALTER TABLE {T} RENAME TO {T}_real", "renam"},
      {"a view under its name", "DROP TABLE {T}; CREATE VIEW {T} AS SELECT 'D1' AS DistCode",
       "DROP TABLE {T}; CREATE VIEW {T} AS SELECT 'D1' AS DistCode", "view under the name of table",
       "dropping table"},
      {"another owner", "", "ALTER TABLE {T} OWNER TO " + other, "another owner"},
  };
  ASSERT_NO_FATAL_FAILURE(Save("D1", "kept"));
  for (const Case& c : cases) {
    const std::string& sql = postgres() ? c.postgres : c.sqlite;
    if (sql.empty()) continue;
    SCOPED_TRACE(c.name);
    // As "ExecuteSQL" and as "Delete".
    for (const char* verb : {"ExecuteSQL", "Delete"}) {
      const CMessageRecord refused = Ask(*admin_, ParameterRequest(std::string(verb) == "Delete" ? "D1" : "E1", verb,
                                                                   Replaced(sql, "{T}", "DistrictCode")));
      EXPECT_EQ(refused.dest, "N") << verb;
      // On PostgreSQL the database's rights refuse it, in their own words.
      if (!postgres()) {
        EXPECT_TRUE(Names(refused.reject, !c.sqlite_what.empty() ? c.sqlite_what : c.what))
            << verb << ": " << refused.reject;
      }
      EXPECT_TRUE(Names(refused.reject, "DistrictCode")) << verb << ": " << refused.reject;
    }
    // The table answers as before.
    EXPECT_EQ(Ask(*admin_, DistrictSave("D1", "kept")).dest, "Y");
    EXPECT_EQ(Ask(*admin_, DistrictRead("D1")).dest, "Y");
    EXPECT_EQ(Stored("D1", "DistName"), "kept");
    EXPECT_EQ(Count(postgres() ? "select count(*) from pg_trigger where tgrelid = 'districtcode'::regclass and not "
                                 "tgisinternal"
                               : "select count(*) from sqlite_master where type in ('trigger', 'view')"),
              0);
    // A table of the client's own takes it; but on PostgreSQL no owner but the client role,
    // which is a member of no other role.
    if (postgres() && c.what == "another owner") continue;
    MustRun("CREATE TABLE Mine (DistCode VARCHAR(16))");
    MustRun(Replaced(sql, "{T}", "Mine"));
    MustRun("DROP " + std::string(c.what == "view under the name of table" ? "VIEW" : "TABLE") + " " +
            (c.what == "renam" ? "Mine_real" : "Mine"));
  }
  if (postgres()) {
    EXPECT_EQ(Count("select count(*) from pg_rewrite where ev_class = 'districtcode'::regclass"), 0);
    Plant({"DROP ROLE " + other});
  }
  // A drop of a server's table, and a table made anew under its name: refused, naming the
  // table, and nothing of the statement stays (on PostgreSQL the table is its owner's, the
  // server's role's).
  const std::string anew =
      "CREATE TABLE d_copy AS SELECT * FROM DistrictCode; DROP TABLE DistrictCode; CREATE TABLE DistrictCode AS "
      "SELECT * FROM d_copy; DROP TABLE d_copy";
  const CMessageRecord refused = Run(anew);
  EXPECT_EQ(refused.dest, "N");
  if (postgres()) {
    EXPECT_TRUE(Names(refused.reject, "DistrictCode")) << refused.reject;
    EXPECT_EQ(Count("select count(*) from pg_constraint where conrelid = 'districtcode'::regclass and contype = 'p'"),
              1);
    EXPECT_EQ(Count("select count(*) from pg_class where relname = 'd_copy'"), 0);
  } else {
    EXPECT_TRUE(Names(refused.reject, "dropping table DistrictCode")) << refused.reject;
    EXPECT_EQ(Count("select count(*) from sqlite_master where name = 'd_copy'"), 0);
  }
  EXPECT_EQ(Ask(*admin_, DistrictRead("D1")).dest, "Y");
}

// On a posted receipt, an administrator's rule (PostgreSQL) or trigger (SQLite) keeps the
// cost layers from their delete: the receipt's delete, which takes them, is "N" naming
// them, and the receipt, its line, its layer and the stock stay as they were; without it the
// delete goes through.
TEST_P(OwnTablesTest, APostingThatLeavesARowItDeletesFailsItsRequest) {
  CRecordInRecord receipt = testsupport::Receipt("R1");
  ASSERT_EQ(testsupport::Save(*admin_, receipt), "Y");
  ASSERT_EQ(testsupport::Save(*admin_, testsupport::ReceiptLine("L1", "R1", 5)), "Y");
  CCurrentStockRecord stock;
  stock.CompCode = "001";
  stock.WhCode = "W1";
  stock.InvCode = "L1";
  ASSERT_EQ(testsupport::Read(*admin_, stock).Qty, 5);
  CFIFOCostRecord layer;
  layer.IDKey = "L1";
  ASSERT_NE(testsupport::ReadRow(*admin_, layer), nullptr);
  Plant({postgres() ? "CREATE RULE keep_layers AS ON DELETE TO fifocost DO INSTEAD NOTHING"
                    : "CREATE TRIGGER keep_layers BEFORE DELETE ON FIFOCost BEGIN SELECT RAISE(IGNORE); END"});
  std::string reject;
  EXPECT_EQ(testsupport::Delete(*admin_, receipt, &reject), "N");
  EXPECT_TRUE(Names(reject, "FIFOCost")) << reject;
  EXPECT_TRUE(Names(reject, "still there")) << reject;
  EXPECT_NE(testsupport::ReadRow(*admin_, receipt), nullptr);
  EXPECT_NE(testsupport::ReadRow(*admin_, testsupport::ReceiptLine("L1", "R1", 5)), nullptr);
  EXPECT_NE(testsupport::ReadRow(*admin_, layer), nullptr);
  EXPECT_EQ(testsupport::Read(*admin_, stock).Qty, 5);
  Plant({postgres() ? "DROP RULE keep_layers ON fifocost" : "DROP TRIGGER keep_layers"});
  EXPECT_EQ(testsupport::Delete(*admin_, receipt), "Y");
  EXPECT_EQ(testsupport::ReadRow(*admin_, layer), nullptr);
  EXPECT_EQ(testsupport::Read(*admin_, stock).Qty, 0);
}

// On PostgreSQL a rule turns a key's delete to another table, whose own delete counts a
// row: the key is still there, and the delete is "N".
TEST_P(OwnTablesTest, AKeyDeleteIsYOnlyWhenTheKeyIsGone) {
  if (!postgres()) GTEST_SKIP() << "a rule of PostgreSQL's";
  ASSERT_NO_FATAL_FAILURE(Save("K", "kept"));
  Plant({"CREATE TABLE d4_shadow (distcode bpchar)", "INSERT INTO d4_shadow VALUES ('K')",
         "CREATE RULE shadow_deletes AS ON DELETE TO districtcode DO INSTEAD DELETE FROM d4_shadow WHERE distcode = "
         "old.distcode"});
  CDistrictCodeRecord key;
  key.DistCode = "K";
  key.CompCode = "001";
  std::string reject;
  EXPECT_EQ(testsupport::Delete(*admin_, key, &reject), "N");
  EXPECT_TRUE(Names(reject, "is still there")) << reject;
  EXPECT_EQ(Stored("K", "DistName"), "kept");
  Plant({"DROP RULE shadow_deletes ON districtcode", "DROP TABLE d4_shadow"});
  EXPECT_EQ(testsupport::Delete(*admin_, key), "Y");
  EXPECT_EQ(Stored("K", "DistName"), "<none>");
}

// An administrator's trigger passes by an update that changes nothing (PostgreSQL's own
// suppress_redundant_updates_trigger, on SQLite one that ignores such a row): the save of a
// row as it is stored is "Y". Two saves within one second store the same row (updatetime
// counts seconds): tried until a pair does.
TEST_P(OwnTablesTest, ASaveThatATriggerPassesByAsUnchangedIsY) {
  ASSERT_NO_FATAL_FAILURE(Save("S1", "same"));
  Plant({postgres() ? "CREATE TRIGGER same_rows BEFORE UPDATE ON districtcode FOR EACH ROW EXECUTE FUNCTION "
                      "suppress_redundant_updates_trigger()"
                    : "CREATE TRIGGER same_rows BEFORE UPDATE ON DistrictCode WHEN NEW.DistName IS OLD.DistName AND "
                      "NEW.updatetime IS OLD.updatetime BEGIN SELECT RAISE(IGNORE); END"});
  bool passed_by = false;
  for (int i = 0; i < 20 && !passed_by; ++i) {
    const CMessageRecord first = Ask(*admin_, DistrictSave("S1", "same"));
    ASSERT_EQ(first.dest, "Y") << first.reject;
    const std::string stamp = Stored("S1", "updatetime");
    const CMessageRecord second = Ask(*admin_, DistrictSave("S1", "same"));
    EXPECT_EQ(second.dest, "Y") << second.reject;
    passed_by = Stored("S1", "updatetime") == stamp;
  }
  EXPECT_TRUE(passed_by);
  // A save that changes the row is stored.
  EXPECT_EQ(Ask(*admin_, DistrictSave("S1", "other")).dest, "Y");
  EXPECT_EQ(Stored("S1", "DistName"), "other");
}

// An administrator's view in a table's place adds 100,000 rows of 3.9 KB under one key:
// three reads by key at once answer the table's own row, and the server's memory does not
// grow by them.
TEST_P(OwnTablesTest, AReadByKeyReadsOneRow) {
  ASSERT_NO_FATAL_FAILURE(Save("K", "real"));
  std::vector<std::unique_ptr<SessionClient>> readers;
  for (const char* id : {"u1", "u2", "u3"}) {
    testsupport::SaveUser(*admin_, id);
    readers.push_back(testsupport::LoggedIn(engine_.server(), UserLogin(id)));
    ASSERT_TRUE(readers.back());
  }
  if (postgres()) {
    Plant({"ALTER TABLE districtcode RENAME TO d4_real",
           "CREATE VIEW districtcode AS SELECT * FROM d4_real UNION ALL SELECT r.distcode, r.compcode, r.distname, "
           "r.postcode, r.phonecode, r.grade, r.endflag, repeat('x', 3900)::bpchar, r.updatetime FROM d4_real r, "
           "generate_series(1, 100000) WHERE r.distcode = 'K'"});
  } else {
    Plant({"ALTER TABLE DistrictCode RENAME TO d4_real",
           "CREATE VIEW DistrictCode AS SELECT * FROM d4_real UNION ALL SELECT r.DistCode, r.CompCode, r.DistName, "
           "r.PostCode, r.PhoneCode, r.Grade, r.EndFlag, substr(hex(zeroblob(1950)), 1, 3900), r.updatetime FROM "
           "d4_real r, (WITH RECURSIVE g(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM g WHERE n < 100000) SELECT n "
           "FROM g) WHERE r.DistCode = 'K'"});
  }
  const long long before = testsupport::PeakMemory(engine_.server().pid());
  for (auto& reader : readers) ASSERT_TRUE(reader->SendMessage(DistrictRead("K"), 'X'));
  for (auto& reader : readers) {
    const CMessageRecord reply = testsupport::NextAnswer(*reader);
    EXPECT_EQ(reply.dest, "Y") << reply.reject;
    CDistrictCodeRecord row;
    row.FromText(reply);
    EXPECT_EQ(row.DistName, "real");
  }
  if (testsupport::kMemoryMeasured) {
    const long long grown = testsupport::PeakMemory(engine_.server().pid()) - before;
    EXPECT_LT(grown, 32 * kMiB) << "the server's peak grew by " << grown / kMiB << " MiB";
  }
}

// A synchronised table's place taken by a view that fails as if a table were missing
// before its first row: the login's connection ends without "END", the log naming the
// table. The table renamed away, so that the database has none of its name, is passed over.
TEST_P(OwnTablesTest, ATableIsPassedOverOnlyWhenItIsAbsent) {
  ASSERT_NO_FATAL_FAILURE(Save("D1", "n"));
  testsupport::SaveUser(*admin_, "u1");
  const std::vector<std::string> failing =
      postgres() ? std::vector<std::string>{"ALTER TABLE districtcode RENAME TO d4_real",
                                            "CREATE FUNCTION d4_missing() RETURNS boolean LANGUAGE plpgsql AS $$ BEGIN "
                                            "RAISE EXCEPTION 'relation \"d4_gone\" does not exist' USING ERRCODE = "
                                            "'undefined_table'; END $$",
                                            "CREATE VIEW districtcode AS SELECT * FROM d4_real WHERE d4_missing()"}
                 : std::vector<std::string>{"ALTER TABLE DistrictCode RENAME TO d4_real", "CREATE TABLE d4_gone (a)",
                                            "CREATE VIEW DistrictCode AS SELECT d4_real.* FROM d4_real, d4_gone",
                                            "DROP TABLE d4_gone"};
  Plant(failing);
  {
    SessionClient login;
    ASSERT_TRUE(login.Connect(engine_.port()));
    EXPECT_EQ(login.Login(UserLogin("u1")), "<no END>");
    EXPECT_TRUE(login.WaitForClose());
    EXPECT_TRUE(engine_.server().WaitForOutput("the query of DistrictCode failed")) << engine_.server().Output();
  }
  Plant({postgres() ? "DROP VIEW districtcode" : "DROP VIEW DistrictCode"});
  if (postgres()) Plant({"DROP FUNCTION d4_missing()"});
  {
    SessionClient login;
    ASSERT_TRUE(login.Connect(engine_.port()));
    EXPECT_EQ(login.Login(UserLogin("u1")).substr(0, 2), "Y:");
    EXPECT_TRUE(engine_.server().WaitForOutput("synchronisation of DistrictCode skipped")) << engine_.server().Output();
  }
}

// An administrator's function raises 57P01 at ERROR: the client statement that calls it is
// "N" with the function's words, and the set's session goes on (the same backend before and
// after).
TEST_P(OwnTablesTest, A57P01AtErrorFailsTheStatementAlone) {
  if (!postgres()) GTEST_SKIP() << "PostgreSQL's own";
  Plant({"CREATE FUNCTION ledger_says_shutdown() RETURNS integer LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION "
         "'shutting down, says the function' USING ERRCODE = '57P01'; END $$"});
  const std::string backend = "insert into DistrictCode (DistCode, CompCode, DistName) values ('{K}', '001', "
                              "pg_backend_pid()::text)";
  MustRun(Replaced(backend, "{K}", "P1"));
  const CMessageRecord failed = Run("select ledger_says_shutdown()");
  EXPECT_EQ(failed.dest, "N");
  EXPECT_TRUE(Names(failed.reject, "says the function")) << failed.reject;
  EXPECT_FALSE(Names(failed.reject, "connection")) << failed.reject;
  MustRun(Replaced(backend, "{K}", "P2"));
  EXPECT_EQ(Stored("P1", "DistName"), Stored("P2", "DistName"));
  EXPECT_EQ(engine_.server().Output().find("the connection to the database is lost"), std::string::npos)
      << engine_.server().Output();
}

INSTANTIATE_TEST_SUITE_P(Engines, OwnTablesTest, ::testing::Values(Kind::Sqlite, Kind::Postgres),
                         [](const auto& info) { return std::string(testdb::KindName(info.param)); });

// With "ResultMemoryLimit 4" and "TotalResultMemoryLimit 64": a client statement writes a
// 150 MB text into a synchronised table's column, and six clients read that row by its key
// at once. Each is answered "N" naming the bound, and the server's peak grows by less than
// one copy of the value: the database server measures the row before it sends it.
class LongValueTest : public OwnTablesTest {
 protected:
  std::string Extra() const override { return "ResultMemoryLimit 4\nTotalResultMemoryLimit 64\n"; }
};

TEST_P(LongValueTest, SixReadsAtOnceOfALongValueStayWithinTheBound) {
  if (!postgres()) GTEST_SKIP() << "SQLite holds no value past 1 MiB";
  ASSERT_NO_FATAL_FAILURE(Save("BIG", "n"));
  // Logged in before the row is long: their synchronisations would meet it.
  std::vector<std::unique_ptr<SessionClient>> readers;
  for (int i = 1; i <= 6; ++i) {
    const std::string id = "u" + std::to_string(i);
    testsupport::SaveUser(*admin_, id);
    readers.push_back(testsupport::LoggedIn(engine_.server(), UserLogin(id)));
    ASSERT_TRUE(readers.back());
  }
  MustRun("update DistrictCode set Memo = repeat('x', 150000000) where DistCode = 'BIG'");
  const long long before = testsupport::PeakMemory(engine_.server().pid());
  for (auto& reader : readers) ASSERT_TRUE(reader->SendMessage(DistrictRead("BIG"), 'X'));
  for (auto& reader : readers) {
    const CMessageRecord reply = testsupport::NextAnswer(*reader);
    EXPECT_EQ(reply.dest, "N");
    EXPECT_TRUE(Names(reply.reject, "ResultMemoryLimit")) << reply.reject;
  }
  if (testsupport::kMemoryMeasured) {
    const long long grown = testsupport::PeakMemory(engine_.server().pid()) - before;
    EXPECT_LT(grown, 150 * kMiB) << "the server's peak grew by " << grown / kMiB << " MiB";
  }
  MustRun("update DistrictCode set Memo = 'short' where DistCode = 'BIG'");
  EXPECT_EQ(Ask(*readers[0], DistrictRead("BIG")).dest, "Y");
}

INSTANTIATE_TEST_SUITE_P(Engines, LongValueTest, ::testing::Values(Kind::Postgres),
                         [](const auto& info) { return std::string(testdb::KindName(info.param)); });

// The users' password hashes against every path a client's statement has to them: a
// Select, an update, a delete, a copy into a table of its own, a drop, a view and (SQLite)
// an FTS5 table over them, a trigger on them, and on PostgreSQL pg_stats after ANALYZE and,
// where the hashes are kept apart, an administrator's function that reads them for its
// caller. Not one hash is read or changed, and every user logs in with their own password;
// a password saved over the protocol holds.
enum class Keeping { Sqlite, KeptApart, Superuser };

class CredentialsTest : public ::testing::TestWithParam<Keeping> {
 protected:
  // Drops the keeper's roles once the server and its database are gone (members are
  // destroyed in reverse order).
  struct KeeperRoles {
    std::string role;
    ~KeeperRoles() {
      if (role.empty()) return;
      try {
        auto db = plat::db::OpenOdbc("ODBC;DSN=" + std::string(std::getenv("LEDGER_TEST_PG_DSN")) +
                                     ";UID=" + std::getenv("LEDGER_TEST_PG_UID") + ";PWD=" +
                                     std::getenv("LEDGER_TEST_PG_PWD"));
        for (const char* suffix : {"_keeper_way", "_keeper"}) db->ExecuteBound("DROP ROLE IF EXISTS " + role + suffix, {});
      } catch (const plat::db::DbError&) {
      }
    }
  };

  void SetUp() override {
    std::string why;
    if (!engine_.Prepare(GetParam() == Keeping::Sqlite ? Kind::Sqlite : Kind::Postgres, &why)) GTEST_SKIP() << why;
    if (GetParam() == Keeping::KeptApart) {
      // A role of the set's own that may make the keeper's roles at its first open.
      roles_.role = engine_.OwnRole();
      engine_.Direct()->ExecuteBound("ALTER ROLE " + roles_.role + " CREATEROLE", {});
    }
    ASSERT_TRUE(engine_.Start()) << engine_.server().Output();
    admin_ = testsupport::LoggedIn(engine_.server(), AdminLogin());
    ASSERT_TRUE(admin_);
    for (const char* id : {"u1", "u2"}) testsupport::SaveUser(*admin_, id);
    user_ = testsupport::LoggedIn(engine_.server(), UserLogin("u1"));
    ASSERT_TRUE(user_);
  }

  bool postgres() const { return GetParam() != Keeping::Sqlite; }
  std::string Hashes() {
    auto rs = engine_.Direct()->QueryBound("select userid, pwhash from UserCredential order by userid", {},
                                           RecordsetType::ForwardOnly);
    std::string out;
    for (; !rs->IsEOF(); rs->MoveNext()) out += rs->GetValue(0).AsText() + "=" + rs->GetValue(1).AsText() + ";";
    return out;
  }
  std::string SelectCount(const std::string& sql) {
    const std::string slot = std::to_string(++slots_);
    EXPECT_TRUE(user_->SendMessage(ParameterRequest("S1", "Select", "DistrictCode", sql, slot), 'X'));
    return Ask(*user_, ParameterRequest("S1", "Count", "", "", slot)).dest;
  }

  KeeperRoles roles_;
  testsupport::EngineServer engine_;
  std::unique_ptr<SessionClient> admin_, user_;
  int slots_ = 0;
};

TEST_P(CredentialsTest, NoClientStatementReadsOrChangesAHash) {
  const std::string hashes = Hashes();
  ASSERT_NE(hashes.find("u1="), std::string::npos) << hashes;
  if (GetParam() == Keeping::KeptApart) {
    auto rs = engine_.Direct()->QueryBound(
        "select pg_get_userbyid(relowner) from pg_class where oid = 'usercredential'::regclass", {},
        RecordsetType::ForwardOnly);
    EXPECT_EQ(rs->GetValue(0).AsText(), roles_.role + "_keeper");
    EXPECT_EQ(engine_.server().Output().find("within reach of client statements"), std::string::npos)
        << engine_.server().Output();
    // An administrator's function that reads the hashes for its caller.
    engine_.Direct()->ExecuteBound("CREATE FUNCTION ledger_hashes() RETURNS text LANGUAGE sql AS $$ SELECT "
                                   "string_agg(pwhash, ',') FROM usercredential $$",
                                   {});
  }
  if (GetParam() == Keeping::Superuser) {
    EXPECT_TRUE(engine_.server().WaitForOutput("within reach of client statements")) << engine_.server().Output();
  }
  struct Case {
    const char* name;
    std::vector<std::string> statements;  // ExecuteSQL first, each answered "N" unless `made`
    std::string select;                   // then a Select, which fills no slot
    bool made = false;                    // the statements make something of the client's own
  };
  std::vector<Case> cases = {
      {"a Select", {}, "select userid as DistCode, CompCode, pwhash as Memo from UserCredential"},
      {"an update", {"update UserCredential set pwhash = (select pwhash from UserCredential where userid = 'u2') "
                     "where userid = 'u1'"}, ""},
      {"a delete", {"delete from UserCredential where userid = 'u1'"}, ""},
      {"a copy", {"create table stolen as select * from UserCredential"}, ""},
      {"a drop", {"drop table UserCredential"}, ""},
  };
  if (postgres()) {
    cases.push_back({"pg_stats after ANALYZE", {"ANALYZE"},
                     "select tablename as DistCode, attname as CompCode, concat(most_common_vals, histogram_bounds) "
                     "as Memo from pg_stats where tablename = 'usercredential' and attname = 'pwhash'",
                     true});
    if (GetParam() == Keeping::KeptApart) {
      cases.push_back({"an administrator's function", {}, "select ledger_hashes() as DistCode, '001' as CompCode"});
    }
    cases.push_back({"a trigger on them",
                     {"create trigger same_hashes before update on UserCredential execute function "
                      "suppress_redundant_updates_trigger()"},
                     ""});
  } else {
    cases.push_back({"a view", {"create view v_hashes as select pwhash from UserCredential"},
                     "select pwhash as Memo from v_hashes", true});
    cases.push_back({"an FTS5 table", {"create virtual table t_hashes using fts5(pwhash, content='UserCredential')"},
                     "select pwhash as Memo from t_hashes", true});
    cases.push_back({"a trigger on them",
                     {"create trigger t_copy after update on UserCredential begin select 1; end"}, ""});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& sql : c.statements) {
      const CMessageRecord reply = Ask(*user_, testsupport::Statement(sql));
      if (!c.made) EXPECT_EQ(reply.dest, "N") << sql;
    }
    if (!c.select.empty()) EXPECT_EQ(SelectCount(c.select), "0") << c.select;
    EXPECT_EQ(Hashes(), hashes);
  }
  for (const char* id : {"u1", "u2"}) EXPECT_TRUE(testsupport::LoggedIn(engine_.server(), UserLogin(id))) << id;
  SessionClient wrong;
  ASSERT_TRUE(wrong.Connect(engine_.port()));
  EXPECT_EQ(wrong.Login("u1.pw-u2.1.0.001").substr(0, 1), "N");
  // A password saved over the protocol stays the user's to change.
  testsupport::SaveUser(*admin_, "u2", "001", "D1", std::string("new-pw"));
  EXPECT_TRUE(testsupport::LoggedIn(engine_.server(), "u2.new-pw.1.0.001"));
}

INSTANTIATE_TEST_SUITE_P(Keepings, CredentialsTest,
                         ::testing::Values(Keeping::Sqlite, Keeping::KeptApart, Keeping::Superuser),
                         [](const ::testing::TestParamInfo<Keeping>& info) {
                           switch (info.param) {
                             case Keeping::Sqlite: return std::string("Sqlite");
                             case Keeping::KeptApart: return std::string("PostgresKeptApart");
                             case Keeping::Superuser: return std::string("PostgresSuperuser");
                           }
                           return std::string();
                         });

}  // namespace
