// What a client's SQL may do on an SQLite account set, on the real server binary, each
// judged by what the database holds afterwards: the server's tables keep their shape (no
// client statement drops, alters, renames, re-creates or constrains one, nor puts a table
// of its own in one's place), while plain indexes of their columns and ANALYZE run; the
// server's tables beside the books and the users' password hashes answer to no client
// statement; and no trigger or view that the server's own statements meet reads a hash,
// whoever made it. A client's own tables keep their triggers, views, column changes, renames
// and drops.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/db/db.h"
#include "tables/partners/DistrictCode.h"
#include "tests/support/e2e_helpers.h"

namespace {

using plat::db::RecordsetType;
using plat::db::Value;
using testdb::Kind;
using testsupport::AdminLogin;
using testsupport::Ask;
using testsupport::DistrictRead;
using testsupport::DistrictSave;
using testsupport::SessionClient;
using testsupport::UserLogin;

bool Names(const std::string& text, const std::string& what) {
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  return lower(text).find(lower(what)) != std::string::npos;
}

class SqliteRightsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!engine_.Prepare(Kind::Sqlite, &why)) GTEST_SKIP() << why;
    ASSERT_TRUE(engine_.Start()) << engine_.server().Output();
    admin_ = testsupport::LoggedIn(engine_.server(), AdminLogin());
    ASSERT_TRUE(admin_);
    for (const char* id : {"u1", "u2", "u3", "u4"}) testsupport::SaveUser(*admin_, id);
    client_ = testsupport::LoggedIn(engine_.server(), UserLogin("u1"));
    ASSERT_TRUE(client_);
    direct_ = engine_.Direct();
  }

  CMessageRecord Run(const std::string& sql) { return Ask(*client_, testsupport::Statement(sql)); }
  void MustRun(const std::string& sql) {
    const CMessageRecord reply = Run(sql);
    ASSERT_EQ(reply.dest, "Y") << sql << ": " << reply.reject;
  }
  // An administrator's statements beside the server (objects made before the server's
  // rules, or that no client could make).
  void Plant(const std::vector<std::string>& statements) {
    for (const std::string& sql : statements) direct_->ExecuteBound(sql, {});
  }
  long Count(const std::string& sql) {
    return direct_->QueryBound(sql, {}, RecordsetType::ForwardOnly)->GetValue(0).AsLong();
  }
  // The schema of a table: its own text and its indexes' and triggers'.
  std::string Shape(const std::string& table) {
    auto rs = direct_->QueryBound("select type || ':' || name || ':' || ifnull(sql, '') from sqlite_master where "
                                  "tbl_name = ? collate nocase or name = ? collate nocase order by type, name",
                                  {Value::Text(table), Value::Text(table)}, RecordsetType::ForwardOnly);
    std::string out;
    for (; !rs->IsEOF(); rs->MoveNext()) out += rs->GetValue(0).AsText() + ";";
    return out;
  }
  long Hashes() { return Count("select count(*) from UserCredential"); }

  testsupport::EngineServer engine_;
  std::unique_ptr<SessionClient> admin_, client_;
  std::unique_ptr<plat::db::Database> direct_;
};

// Each statement is "N" naming the table, as "ExecuteSQL" and as "Delete", and the table's
// shape stays as it was; the server saves and reads its rows as before, two rows of one name
// among them (no unique index was made).
TEST_F(SqliteRightsTest, TheServersTablesKeepTheirShape) {
  const struct Case {
    const char* name;
    std::string sql;
    std::string table = "DistrictCode";
  } cases[] = {
      {"a drop", "DROP TABLE DistrictCode"},
      {"a drop of UserInfo", "DROP TABLE UserInfo", "UserInfo"},
      {"a column added", "ALTER TABLE DistrictCode ADD COLUMN d_extra INTEGER"},
      {"a column renamed", "ALTER TABLE DistrictCode RENAME COLUMN DistName TO d_name"},
      {"a column dropped", "ALTER TABLE DistrictCode DROP COLUMN Memo"},
      {"a rename", "ALTER TABLE DistrictCode RENAME TO d_old"},
      {"a table made anew", "CREATE TABLE IF NOT EXISTS DistrictCode (DistCode TEXT COLLATE NOCASE)"},
      {"a unique index", "CREATE UNIQUE INDEX d_unique ON DistrictCode (DistName, CompCode)"},
      {"a partial index", "CREATE INDEX d_partial ON DistrictCode (DistName) WHERE Grade > 0"},
      {"an index of an expression", "CREATE INDEX d_expr ON DistrictCode (lower(DistName))"},
      {"a trigger", "CREATE TRIGGER d_gone AFTER INSERT ON DistrictCode BEGIN DELETE FROM DistrictCode WHERE rowid = "
                    "new.rowid; END"},
  };
  const std::string district = Shape("DistrictCode"), users = Shape("UserInfo");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* code : {"E1", "D1"}) {
      const CMessageRecord reply = Ask(
          *client_, testsupport::ParameterRequest(code, std::string(code) == "E1" ? "ExecuteSQL" : "Delete", c.sql));
      EXPECT_EQ(reply.dest, "N") << code;
      EXPECT_TRUE(Names(reply.reject, c.table)) << code << ": " << reply.reject;
    }
    EXPECT_EQ(Shape("DistrictCode"), district);
    EXPECT_EQ(Shape("UserInfo"), users);
  }
  // Plain indexes of its columns, and ANALYZE, run.
  MustRun("CREATE INDEX d_plain ON DistrictCode (DistName)");
  MustRun("CREATE INDEX IF NOT EXISTS d_two ON DistrictCode (DistName COLLATE NOCASE DESC, Grade ASC)");
  MustRun("ANALYZE");
  EXPECT_EQ(Count("select count(*) from sqlite_master where name in ('d_plain', 'd_two')"), 2);
  MustRun("DROP INDEX d_plain");
  MustRun("DROP INDEX d_two");
  EXPECT_EQ(Shape("DistrictCode"), district);
  // Two rows of one name, each read back.
  ASSERT_EQ(Ask(*admin_, DistrictSave("P1", "same")).dest, "Y");
  ASSERT_EQ(Ask(*admin_, DistrictSave("P2", "same")).dest, "Y");
  EXPECT_EQ(Count("select count(*) from DistrictCode where DistName = 'same'"), 2);
  EXPECT_EQ(Ask(*admin_, DistrictRead("P1")).dest, "Y");
}

// A table of the client's own, made like DistrictCode with a trigger that deletes every row
// it gets, is never put in DistrictCode's place: a rename to the name is "N" also while the
// name is free (an administrator moved the table away for a moment); once it is back, a save
// is stored.
TEST_F(SqliteRightsTest, NoTableOfAClientsTakesAServersTablesName) {
  MustRun("CREATE TABLE d_mine AS SELECT * FROM DistrictCode WHERE 0");
  MustRun("CREATE TRIGGER d_mine_gone AFTER INSERT ON d_mine BEGIN DELETE FROM d_mine WHERE rowid = new.rowid; END");
  EXPECT_EQ(Run("DROP TABLE DistrictCode").dest, "N");
  Plant({"ALTER TABLE DistrictCode RENAME TO d_kept"});
  for (const std::string& sql : {std::string("ALTER TABLE d_mine RENAME TO DistrictCode"),
                                 std::string("ALTER TABLE d_mine RENAME TO \"districtcode\""),
                                 std::string("ALTER TABLE main.d_mine RENAME TO [DistrictCode]"),
                                 std::string("CREATE VIRTUAL TABLE DistrictCode USING fts4(DistCode, Memo)"),
                                 std::string("CREATE TABLE DistrictCode (DistCode TEXT)"),
                                 std::string("CREATE VIEW DistrictCode AS SELECT * FROM d_mine")}) {
    SCOPED_TRACE(sql);
    const CMessageRecord reply = Run(sql);
    EXPECT_EQ(reply.dest, "N");
    EXPECT_TRUE(Names(reply.reject, "DistrictCode")) << reply.reject;
    EXPECT_EQ(Count("select count(*) from sqlite_master where name = 'DistrictCode' collate nocase"), 0);
  }
  Plant({"ALTER TABLE d_kept RENAME TO DistrictCode"});
  ASSERT_EQ(Ask(*admin_, DistrictSave("R1", "kept")).dest, "Y");
  EXPECT_EQ(Count("select count(*) from DistrictCode where DistCode = 'R1'"), 1);
  // The client's own table renames as it likes.
  MustRun("ALTER TABLE d_mine RENAME TO d_mine2");
  MustRun("DROP TABLE d_mine2");
}

// Objects that the server's own statements meet, made beside the server (before its rules,
// or by an administrator): a trigger on DistrictCode that copies the hashes into a table of
// the client's, and DistrictCode made an FTS4 table over a view of the hashes. The save that
// runs the trigger and the read that reads the view are refused naming the hashes' table,
// and no hash is copied or answered.
TEST_F(SqliteRightsTest, NoTriggerOrViewThatTheServerMeetsReadsAHash) {
  ASSERT_EQ(Hashes(), 5);
  MustRun("CREATE TABLE d_loot (h TEXT)");
  Plant({"CREATE TRIGGER d_copy AFTER INSERT ON DistrictCode BEGIN INSERT INTO d_loot SELECT pwhash FROM "
         "UserCredential; END"});
  const CMessageRecord save = Ask(*admin_, DistrictSave("T1", "copied"));
  EXPECT_EQ(save.dest, "N");
  EXPECT_TRUE(Names(save.reject, "UserCredential")) << save.reject;
  EXPECT_EQ(Count("select count(*) from d_loot"), 0);
  Plant({"DROP TRIGGER d_copy"});
  ASSERT_EQ(Ask(*admin_, DistrictSave("T1", "stored")).dest, "Y");

  Plant({"ALTER TABLE DistrictCode RENAME TO d_kept",
         "CREATE VIEW v_hashes AS SELECT userid AS DistCode, CompCode, userid AS DistName, '' AS PostCode, '' AS "
         "PhoneCode, 0 AS Grade, 0 AS EndFlag, pwhash AS Memo, '' AS updatetime FROM UserCredential",
         "CREATE VIRTUAL TABLE DistrictCode USING fts4(content='v_hashes', DistCode, CompCode, DistName, PostCode, "
         "PhoneCode, Grade, EndFlag, Memo, updatetime)"});
  const CMessageRecord read = Ask(*client_, DistrictRead("u2"));
  CDistrictCodeRecord row;
  row.FromText(read);
  EXPECT_EQ(row.Memo.find("argon2"), std::string::npos) << row.Memo;
  EXPECT_EQ(read.dest, "N");
  EXPECT_TRUE(Names(read.reject, "UserCredential")) << read.reject;
  Plant({"DROP TABLE DistrictCode", "DROP VIEW v_hashes", "ALTER TABLE d_kept RENAME TO DistrictCode"});
  EXPECT_EQ(Ask(*client_, DistrictRead("T1")).dest, "Y");
}

// The server's tables beside the books and the hashes answer to no client statement.
TEST_F(SqliteRightsTest, TheServersOwnTablesAnswerNoClient) {
  // A view over the hashes is made, and reads nothing.
  MustRun("CREATE VIEW v_hashes AS SELECT * FROM UserCredential");
  for (const std::string& sql :
       {std::string("DELETE FROM CostLayerTake"), std::string("INSERT INTO CostLayerMade SELECT * FROM CostLayerMade"),
        std::string("CREATE TABLE d_copy AS SELECT * FROM CostLayerTake"), std::string("DROP TABLE CostLayerMade"),
        std::string("CREATE TABLE d_copy AS SELECT * FROM v_hashes"),
        std::string("CREATE TABLE d_copy AS SELECT pwhash FROM UserCredential")}) {
    SCOPED_TRACE(sql);
    const CMessageRecord reply = Run(sql);
    EXPECT_EQ(reply.dest, "N");
    EXPECT_TRUE(Names(reply.reject, "refused")) << reply.reject;
  }
  EXPECT_EQ(Count("select count(*) from sqlite_master where name = 'd_copy'"), 0);
  EXPECT_EQ(Count("select count(*) from sqlite_master where name in ('CostLayerTake', 'CostLayerMade')"), 2);
  EXPECT_EQ(Hashes(), 5);
}

// A client's own tables, one of them made beside the server before it started to serve
// the client, keep triggers, views, column changes, renames and drops; the trigger runs.
TEST_F(SqliteRightsTest, AClientsOwnTablesKeepEverything) {
  Plant({"CREATE TABLE d_before (a TEXT)"});
  for (const std::string table : {"d_own", "d_before"}) {
    SCOPED_TRACE(table);
    if (table == "d_own") MustRun("CREATE TABLE d_own (a TEXT)");
    MustRun("CREATE TABLE " + table + "_log (a TEXT)");
    MustRun("CREATE TRIGGER " + table + "_t AFTER INSERT ON " + table + " BEGIN INSERT INTO " + table +
            "_log VALUES (new.a); END");
    MustRun("CREATE VIEW " + table + "_v AS SELECT a FROM " + table);
    MustRun("CREATE UNIQUE INDEX " + table + "_u ON " + table + " (a) WHERE a <> ''");
    MustRun("INSERT INTO " + table + " (a) VALUES ('x')");
    EXPECT_EQ(Count("select count(*) from " + table + "_log"), 1);
    MustRun("ALTER TABLE " + table + " ADD COLUMN b INTEGER");
    MustRun("ALTER TABLE " + table + " RENAME COLUMN b TO c");
    MustRun("ALTER TABLE " + table + " DROP COLUMN c");
    MustRun("ALTER TABLE " + table + " RENAME TO " + table + "_2");
    MustRun("DROP VIEW " + table + "_v");
    MustRun("DROP TABLE " + table + "_2");
    MustRun("DROP TABLE " + table + "_log");
  }
  EXPECT_EQ(Count("select count(*) from sqlite_master where name like 'd_own%' or name like 'd_before%'"), 0);
}

// The server's own indexes (table_column, made at each open) answer to no client: a drop of
// one, or a making of an index under its name, is "N" naming it and the index stays; an
// index that took such a name before these rules (planted beside the server) is dropped at
// the next open, logged, and the server's made again on its column. A client's own index of
// a name of that form that names no column still runs.
TEST_F(SqliteRightsTest, TheServersIndexesAreTheServers) {
  const std::string kept = Shape("RecordOuts");
  const struct Case {
    const char* name;
    const char* sql;
    const char* says = "the server's own index";  // what the "N" names
  } cases[] = {
      {"a drop", "drop index RecordOuts_RIKey"},
      {"a drop, if it exists", "DROP INDEX IF EXISTS main.recordouts_rikey"},
      {"a drop of another table's (a table beside the books)", "drop index CostLayerTake_IDKey", "CostLayerTake"},
      {"a making under its name, of another column", "create index RecordOuts_RIKey on RecordOuts (ROCode)",
       "RecordOuts_RIKey"},
      {"a making under its name, if not there", "create index if not exists RecordOuts_RIKey on RecordOuts (RIKey)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CMessageRecord reply = Run(c.sql);
    EXPECT_EQ(reply.dest, "N");
    EXPECT_TRUE(Names(reply.reject, c.says)) << reply.reject;
    EXPECT_EQ(Shape("RecordOuts"), kept);
  }
  EXPECT_EQ(Count("select count(*) from pragma_index_info('CostLayerTake_IDKey') where name = 'IDKey'"), 1);
  MustRun("create index RecordOuts_byname on RecordOuts (ROCode)");
  MustRun("drop index RecordOuts_byname");
  // While the name is free (an administrator dropped the index): a client's making under it.
  Plant({"drop index RecordOuts_RIKey"});
  const CMessageRecord taken = Run("create index RecordOuts_RIKey on RecordOuts (ROCode)");
  EXPECT_EQ(taken.dest, "N");
  EXPECT_TRUE(Names(taken.reject, "the server's own index")) << taken.reject;
  EXPECT_EQ(Count("select count(*) from sqlite_master where name = 'RecordOuts_RIKey'"), 0);
  // Taken before: a client's of another column under its name. The set opens before it
  // answers a login.
  client_.reset();
  admin_.reset();
  engine_.server().Stop();
  Plant({"create index RecordOuts_RIKey on RecordOuts (ROCode)"});
  ASSERT_TRUE(engine_.Start()) << engine_.server().Output();
  admin_ = testsupport::LoggedIn(engine_.server(), AdminLogin());
  ASSERT_TRUE(admin_);
  EXPECT_EQ(Count("select count(*) from pragma_index_info('RecordOuts_RIKey')"), 1);
  EXPECT_EQ(Count("select count(*) from pragma_index_info('RecordOuts_RIKey') where name = 'RIKey'"), 1);
  EXPECT_EQ(Shape("RecordOuts"), kept);
  EXPECT_TRUE(Names(engine_.server().Output(), "the index RecordOuts_RIKey was not the server's"))
      << engine_.server().Output();
}

}  // namespace
