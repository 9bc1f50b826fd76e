// What only the SQLite engine offers: table recordsets with Seek, updatable dynasets,
// the Jet functions, and the file itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

#include <sqlite3.h>
#include <unistd.h>

#include "platform/db/db.h"
#include "tests/platform/db_test_util.h"

namespace {

using dbtest::TestDb;
using dbtest::Which;
using plat::db::DbError;
using plat::db::RecordsetType;
using plat::db::Value;

class SqliteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string skip;
    t_ = TestDb::Open(Which::Sqlite, skip);
  }
  plat::db::Database& db() { return t_->db(); }
  std::string One(const std::string& jet) {
    auto rs = db().Query(jet, RecordsetType::Snapshot);
    Value v = rs->GetValue(0);
    return v.IsNull() ? "<null>" : v.AsText();
  }
  std::unique_ptr<TestDb> t_;
};

struct SeekCase {
  int key_columns;
  std::vector<Value> key;  // the key of the row looked for
  bool found;
};

// Tables with 1, 3 and 6 key columns of texts and doubles.
class SeekTest : public SqliteTest, public ::testing::WithParamInterface<SeekCase> {};

TEST_P(SeekTest, FindsByEqualityOnThePrimaryKey) {
  const SeekCase& c = GetParam();
  std::vector<dbtest::Col> cols;
  std::vector<std::string> key;
  const char* names[] = {"K1", "K2", "K3", "K4", "K5", "K6"};
  for (int i = 0; i < c.key_columns; ++i) {
    cols.push_back({names[i], i % 2 ? "D" : "T20"});
    key.push_back(names[i]);
  }
  cols.push_back({"V", "T20"});
  t_->Create("S", cols, key);
  auto rs = db().OpenTable("s");
  for (int row = 0; row < 3; ++row) {
    rs->AddNew();
    for (int i = 0; i < c.key_columns; ++i) {
      rs->SetValue(names[i], i % 2 ? Value::Double(row + 0.5) : Value::Text("k" + std::to_string(row)));
    }
    rs->SetValue("v", Value::Text("row" + std::to_string(row)));
    rs->Update();
  }
  EXPECT_EQ(rs->RecordCount(), 3);
  ASSERT_EQ(rs->Seek(c.key), c.found);
  if (c.found) {
    EXPECT_EQ(rs->GetValue(c.key_columns).AsText(), "row1");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, SeekTest,
    ::testing::Values(
        SeekCase{1, {Value::Text("k1")}, true}, SeekCase{1, {Value::Text("k9")}, false},
        SeekCase{3, {Value::Text("k1"), Value::Double(1.5), Value::Text("k1")}, true},
        SeekCase{3, {Value::Text("k1"), Value::Double(1.4), Value::Text("k1")}, false},
        SeekCase{6,
                 {Value::Text("k1"), Value::Double(1.5), Value::Text("k1"), Value::Double(1.5),
                  Value::Text("k1"), Value::Double(1.5)},
                 true},
        SeekCase{6,
                 {Value::Text("k1"), Value::Double(1.5), Value::Text("k1"), Value::Double(1.5),
                  Value::Text("k1"), Value::Double(2.5)},
                 false}));

TEST_F(SqliteTest, TableRecordsetWalksInKeyOrderAndSeesStatements) {
  t_->Create("T", {{"Code", "T10"}, {"V", "T10"}}, {"Code"});
  for (const char* code : {"c", "a", "b"}) {
    db().ExecuteBound("INSERT INTO \"t\" VALUES (?, ?)", {Value::Text(code), Value::Text("x")});
  }
  auto rs = db().OpenTable("t");
  std::vector<std::string> codes;
  for (; !rs->IsEOF(); rs->MoveNext()) codes.push_back(rs->GetValue(0).AsText());
  EXPECT_EQ(codes, (std::vector<std::string>{"a", "b", "c"}));
  rs->MoveLast();
  rs->MovePrev();
  EXPECT_EQ(rs->GetValue(0).AsText(), "b");
  // The staging pattern: empty the table by statement, then upsert by Seek.
  db().Execute("delete * from T ");
  EXPECT_EQ(rs->RecordCount(), 0);
  EXPECT_FALSE(rs->Seek({Value::Text("a")}));
  for (int pass = 0; pass < 2; ++pass) {
    if (rs->Seek({Value::Text("a")})) {
      rs->Edit();
      rs->SetValue("V", Value::Text("second"));
    } else {
      rs->AddNew();
      rs->SetValue("Code", Value::Text("a"));
      rs->SetValue("V", Value::Text("first"));
    }
    rs->Update();
  }
  EXPECT_EQ(rs->RecordCount(), 1);
  ASSERT_TRUE(rs->Seek({Value::Text("a")}));
  EXPECT_EQ(rs->GetValue(1).AsText(), "second");
  EXPECT_THROW(rs->SetValue("V", Value::Text("x")), DbError);  // no AddNew or Edit
  rs->Edit();
  EXPECT_THROW(rs->SetValue("Nope", Value::Text("x")), DbError);
  rs->CancelUpdate();
  EXPECT_THROW(rs->Seek({Value::Text("a"), Value::Text("b")}), DbError);
  EXPECT_THROW(db().OpenTable("missing"), DbError);
}

TEST_F(SqliteTest, DynasetEditsAndAddsThroughToTheTable) {
  t_->Create("D", {{"Code", "T10"}, {"Comp", "T10"}, {"Qty", "D"}}, {"Code", "Comp"});
  db().Execute("insert into D values (\"a\", \"001\", 1)");
  auto rs = db().Query("select * from D where Code = 'a' and Comp = '001'", RecordsetType::Dynaset);
  ASSERT_EQ(rs->RecordCount(), 1);
  EXPECT_EQ(rs->FieldCount(), 3);
  EXPECT_EQ(rs->FieldName(0), "code");
  rs->Edit();
  rs->SetValue("Qty", Value::Double(2.5));
  rs->Update();
  EXPECT_EQ(rs->GetValue(2).AsDouble(), 2.5);
  rs->AddNew();
  rs->SetValue("Code", Value::Text("b"));
  rs->SetValue("Comp", Value::Text("001"));
  rs->Update();
  auto bound = db().QueryBound("select * from \"d\" where \"code\" = ?", {Value::Text("b")},
                               RecordsetType::Dynaset);
  ASSERT_EQ(bound->RecordCount(), 1);
  EXPECT_TRUE(bound->GetValue(2).IsNull());
  bound->Edit();
  bound->SetValue("qty", Value::Long(7));
  bound->Update();
  EXPECT_EQ(One("select sum(Qty) from D"), "9.5");
  // A snapshot and a join are read-only.
  auto snap = db().Query("select * from D", RecordsetType::Snapshot);
  EXPECT_THROW(snap->Edit(), DbError);
  auto join = db().Query("select * from D, D as E", RecordsetType::Dynaset);
  EXPECT_THROW(join->AddNew(), DbError);
}

TEST_F(SqliteTest, ValuesAreTypedByWhatIsStored) {
  t_->Create("V", {{"Id", "L"}, {"D", "D"}, {"T", "T10"}}, {"Id"});
  db().Execute("insert into V values (3000000000, 1.25, \"x\")");
  db().Execute("insert into V values (2, null, '')");
  auto rs = db().Query("select * from V order by Id", RecordsetType::Snapshot);
  EXPECT_EQ(rs->GetValue(0), Value::Long(2));
  EXPECT_TRUE(rs->GetValue(1).IsNull());
  EXPECT_EQ(rs->GetValue(2), Value::Text(""));
  rs->MoveNext();
  EXPECT_EQ(rs->GetValue(0), Value::Double(3000000000.0));  // beyond 32 bits
  EXPECT_EQ(rs->GetValue(1), Value::Double(1.25));
  EXPECT_EQ(rs->GetValue(2), Value::Text("x"));
}

TEST_F(SqliteTest, JoinColumnsAreNamedAsSqliteReportsThem) {
  t_->Create("A", {{"Id", "L"}, {"Name", "T10"}}, {"Id"});
  t_->Create("B", {{"Id", "L"}, {"Qty", "L"}}, {"Id"});
  auto rs = db().Query("select A.Name, B.Qty, B.Id from A, B where A.Id = B.Id",
                       RecordsetType::Snapshot);
  // The bare column names as the tables declare them, without the table.
  EXPECT_EQ(rs->FieldName(0), "name");
  EXPECT_EQ(rs->FieldName(1), "qty");
  EXPECT_EQ(rs->FieldName(2), "id");
}

struct FunctionCase {
  const char* expr;
  const char* result;
};

class JetFunctionTest : public SqliteTest, public ::testing::WithParamInterface<FunctionCase> {};

TEST_P(JetFunctionTest, Evaluates) {
  t_->Create("F", {{"Id", "L"}, {"T", "T20"}, {"N", "D"}}, {"Id"});
  db().Execute("insert into F values (1, \"ABCDEF\", 1234.5)");
  db().Execute("insert into F values (2, null, null)");
  EXPECT_EQ(One(std::string("select ") + GetParam().expr + " from F order by Id"),
            GetParam().result);
}

// SQLite's own functions beside the Jet ones, which both engines answer alike
// (db_engines_test.cpp).
INSTANTIATE_TEST_SUITE_P(
    Functions, JetFunctionTest,
    ::testing::Values(FunctionCase{"IIf(N > 1000, \"big\", \"small\")", "big"},
                      FunctionCase{"IIf(T = \"ABCDEF\", 1, 0)", "1"},
                      FunctionCase{"Date() = Left(Now(), 10)", "1"},
                      FunctionCase{"sum(N)", "1234.5"}));

TEST_F(SqliteTest, RewritesLikeWildcardsAndDeleteStar) {
  t_->Create("W", {{"Id", "L"}, {"T", "T20"}}, {"Id"});
  db().Execute("insert into W values (1, 'AB1'), (2, 'AB12'), (3, 'A?'), (4, 'ab9')");
  EXPECT_EQ(One("select count(*) from W where T like \"AB?\""), "2");  // AB1 and ab9
  EXPECT_EQ(One("select count(*) from W where T like 'A*'"), "4");
  EXPECT_EQ(One("select count(*) from W where T = 'A?'"), "1");
  db().Execute("delete * from W where T like \"*2\"");
  EXPECT_EQ(One("select count(*) from W"), "3");
}

TEST_F(SqliteTest, TableDefsMarkTheEnginesTables) {
  db().ExecuteBound("CREATE TABLE \"seq\" (\"id\" INTEGER PRIMARY KEY AUTOINCREMENT)", {});
  db().ExecuteBound("INSERT INTO \"seq\" DEFAULT VALUES", {});
  auto defs = db().TableDefs();
  ASSERT_EQ(defs.size(), 2u);
  EXPECT_EQ(defs[0].name, "seq");
  EXPECT_FALSE(defs[0].system);
  EXPECT_EQ(defs[1].name, "sqlite_sequence");
  EXPECT_TRUE(defs[1].system);
}

// Client SQL may reach no other file; the server's own statements may.
TEST_F(SqliteTest, ClientSqlRefusesOtherFiles) {
  const std::string other = (std::filesystem::temp_directory_path() /
                             ("ledger-own-file-" + std::to_string(::getpid()) + ".mdb")).string();
  const std::string attach = "ATTACH DATABASE '" + other + "' AS x";
  {
    plat::db::ClientSql client_sql(db(), plat::db::Database::ClientAccess::Statements);
    for (const std::string& sql : {attach, "VACUUM INTO '" + other + "'", std::string("DETACH DATABASE x"),
                                   std::string("PRAGMA temp_store_directory = '/tmp'"),
                                   std::string("select load_extension('x')"),
                                   std::string("PRAGMA case_sensitive_like = 1"),
                                   std::string("ATTACH DATABASE '' AS scratch")}) {
      SCOPED_TRACE(sql);
      try {
        db().Execute(sql);
        ADD_FAILURE() << "not refused";
      } catch (const DbError& e) {
        EXPECT_NE(std::string(e.what()).find("refused"), std::string::npos) << e.what();
      }
    }
    // What LIKE does already is passed by; LIKE still reads GBK.
    db().Execute("PRAGMA case_sensitive_like = off");
    EXPECT_EQ(One("select '\x81" "a' like '%a', 'Ab' like 'aB'"), "0");
    EXPECT_EQ(One("select 'Ab' like 'aB'"), "1");
  }
  EXPECT_EQ(One("select count(*) from pragma_database_list where name = 'scratch'"), "0");
  EXPECT_FALSE(std::filesystem::exists(other));
  db().Execute(attach);
  db().Execute("DETACH DATABASE x");
  std::filesystem::remove(other);
}

// Client SQL acts on the database's data and schema, never on the connection it runs on:
// every PRAGMA but those that read the schema, and every temporary object, is refused
// before it runs, whatever its form; the server's own statements are not restricted.
// SQLite's JSON functions, which read past their parse of some malformed texts (json_patch
// of '{["a"]:1}' ends the process), never run: a statement that calls them is refused, the
// server's own and those that reach them through a view or a trigger (which SQLite reads
// only when a statement uses it) included, and a CHECK that calls them is refused as it is
// made. A table named like one of them is a table.
TEST_F(SqliteTest, JsonFunctionsNeverRun) {
  db().Execute("create table t (x integer, j varchar(20))");
  db().Execute("create table json_data (x integer)");
  db().Execute("insert into json_data (x) values (1)");
  EXPECT_EQ(db().Query("select count(*) from json_data", plat::db::RecordsetType::Snapshot)->GetValue(0).AsLong(), 1);
  struct Case {
    std::string plant;  // made first (SQLite takes it), or empty
    std::string sql;    // refused
    const char* names;
    std::string uproot = "";  // drops the plant
  };
  for (const bool client : {false, true}) {
    SCOPED_TRACE(client ? "client" : "server");
    const std::string n = client ? "1" : "2";
    const std::vector<Case> cases = {
        {"", "select json_patch('{}', '{}')", "json_patch"},
        {"", "select JSON('1')", "JSON"},
        {"", "select json_extract(j, '$.a') from t", "json_extract"},
        {"", "select j -> 'a' from t", "->"},
        {"", "select j ->> 'a' from t", "->>"},
        {"", "select * from json_each('[1]')", "json_each"},
        {"", "select key from json_tree('[1]')", "json_tree"},
        {"", "create table c" + n + " (a varchar(9) check (json_valid(a)))", "json_valid"},
        {"create view v" + n + " as select json_valid(j) as v from t", "select * from v" + n, "json_valid",
         "drop view v" + n},
        {"create trigger g" + n + " after insert on t begin update t set j = json_quote(new.x); end",
         "insert into t (x) values (1)", "json_quote", "drop trigger g" + n},
    };
    std::optional<plat::db::ClientSql> client_sql;
    if (client) client_sql.emplace(db(), plat::db::Database::ClientAccess::Statements);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.sql);
      if (!c.plant.empty()) db().Execute(c.plant);
      try {
        db().Execute(c.sql);
        ADD_FAILURE() << "not refused";
      } catch (const DbError& e) {
        EXPECT_NE(std::string(e.what()).find("refused"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(c.names), std::string::npos) << e.what();
      }
      if (!c.uproot.empty()) db().Execute(c.uproot);
    }
  }
}

// Every place of a schema where an expression can call a JSON function, each on a fresh
// table: SQLite takes the statement that makes it or the authorizer refuses it (SQLite
// never asks about a DEFAULT), and where it is taken, the statement that reaches it is
// refused by the server's stand-in of the function in place of SQLite's own. json_patch of
// '{["a"]:1}' ends the process in SQLite 3.40's own. VACUUM and ALTER TABLE, whose own
// statements SQLite prepares with its built-ins, evaluate none of them: VACUUM copies the
// rows as they are, and the check of the rows after ADD COLUMN meets the stand-ins.
TEST_F(SqliteTest, JsonFunctionsAreRefusedInEveryPlaceOfASchema) {
  const std::string crash = "json_patch('{}', '{[' || char(34) || 'a' || char(34) || ']:1}')";
  struct Case {
    const char* place;
    std::vector<std::string> statements;  // run in turn until one is refused
    const char* names;                    // what the refusal names
  };
  const std::vector<Case> cases = {
      {"DEFAULT",
       {"create table jz (a integer primary key, b text default (" + crash + "))", "insert into jz (a) values (1)"},
       "json_patch"},
      {"DEFAULT of ->",
       {"create table jz (a integer primary key, b text default ('{\"k\":7}' -> '$.k'))", "insert into jz (a) values (1)"},
       "->"},
      {"DEFAULT of ->>",
       {"create table jz (a integer primary key, b text default ('{\"k\":7}' ->> '$.k'))",
        "insert into jz (a) values (1)"},
       "->>"},
      {"generated column",
       {"create table jz (a text, b text as (" + crash + "))", "insert into jz (a) values ('x')",
        "select b from jz"},
       "json_patch"},
      {"stored generated column",
       {"create table jz (a text, b text as (json(a)) stored)", "insert into jz (a) values ('[1]')"}, "json"},
      {"CHECK", {"create table jz (a text check (json_valid(a)))", "insert into jz (a) values ('[1]')"}, "json_valid"},
      {"index",
       {"create table jz (a text)", "insert into jz (a) values ('[1]')", "create index jzi on jz (json(a))",
        "insert into jz (a) values ('[2]')"},
       "json"},
      {"partial index",
       {"create table jz (a text)", "insert into jz (a) values ('[1]')",
        "create index jzi on jz (a) where json_valid(a)", "insert into jz (a) values ('[2]')"},
       "json_valid"},
      {"view of an aggregate",
       {"create table jz (a text)", "insert into jz (a) values ('[1]')",
        "create view jzv as select json_group_array(a) as o from jz", "select * from jzv"},
       "json_group_array"},
      {"view of a window",
       {"create table jz (a text)", "insert into jz (a) values ('[1]')",
        "create view jzv as select json_group_object(a, a) over () as o from jz", "select * from jzv"},
       "json_group_object"},
      {"trigger",
       {"create table jz (a integer primary key, b text default (" + crash + "))", "create table jt (x integer)",
        "create trigger jtr after insert on jt begin insert into jz (a) values (new.x); end",
        "insert into jt (x) values (1)"},
       "json_patch"},
      {"ALTER TABLE ADD COLUMN ... DEFAULT",
       {"create table jz (a integer primary key)", "alter table jz add column b text default (" + crash + ")",
        "insert into jz (a) values (1)"},
       "json_patch"},
      {"VACUUM after such a table",
       {"create table jz (a integer primary key, b text default (" + crash + "))", "vacuum",
        "insert into jz (a) values (1)"},
       "json_patch"},
  };
  for (const bool client : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.place) + (client ? " (client)" : " (server)"));
      std::optional<plat::db::ClientSql> client_sql;
      if (client) client_sql.emplace(db(), plat::db::Database::ClientAccess::Statements);
      bool refused = false;
      for (const std::string& sql : c.statements) {
        try {
          // VACUUM runs outside a transaction only: the server's own statement.
          if (sql == "vacuum" && client_sql) client_sql->End();
          db().Execute(sql);
        } catch (const DbError& e) {
          EXPECT_NE(std::string(e.what()).find("refused"), std::string::npos) << sql << ": " << e.what();
          EXPECT_NE(std::string(e.what()).find(c.names), std::string::npos) << sql << ": " << e.what();
          refused = true;
          break;
        }
      }
      EXPECT_TRUE(refused);
      client_sql.reset();
      for (const char* drop : {"drop view if exists jzv", "drop table if exists jz", "drop table if exists jt"}) {
        db().Execute(drop);
      }
    }
  }
}

// A table made before the stand-ins (by another program), with rows that its JSON
// expressions have never read: neither ADD COLUMN's check of the rows, integrity_check nor a
// read of the generated column reaches SQLite's own; VACUUM, which makes the copy's tables
// anew, is refused by the authorizer as it reads their CHECK and generated column.
TEST_F(SqliteTest, JsonInAnOlderSchemaMeetsTheStandIns) {
  const std::string path = One("select file from pragma_database_list where name = 'main'");
  {
    sqlite3* plain = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &plain), SQLITE_OK);
    for (const char* sql : {"create table jc (a text, c text check (json_valid(c) = 0))",
                            "pragma ignore_check_constraints = 1", "insert into jc (a, c) values ('{bad', '{bad')",
                            "alter table jc add column g text as (json_valid(a))"}) {
      ASSERT_EQ(sqlite3_exec(plain, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql << ": " << sqlite3_errmsg(plain);
    }
    sqlite3_close(plain);
  }
  auto reopened = t_->Reopen();
  for (const char* sql : {"vacuum", "alter table jc add column h text check (h is null)",
                          "alter table jc add column k text as (json_valid(a)) not null", "select g from jc",
                          "pragma integrity_check"}) {
    SCOPED_TRACE(sql);
    try {
      reopened->Execute(sql);
      ADD_FAILURE() << "not refused";
    } catch (const DbError& e) {
      EXPECT_NE(std::string(e.what()).find("json_valid refused"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(reopened->Query("select count(*) from jc", RecordsetType::Snapshot)->GetValue(0).AsLong(), 1);
}

// A statement too large to prepare is refused, naming its size: a view of a 60-table join
// read by views that read it 8,100 times (which SQLite would prepare for seconds, a join
// planned each time, and copy it 8,100 times before it asks the authorizer about any of
// it), as a client makes such a view and as a client's statement reads it, before it is
// prepared; as the server's own statement reads it, as the server's kept statement that a
// trigger makes read it, and as a client's statement reads the view of the 90 joins twice,
// once the authorizer has been asked about too many columns, tables and subqueries (each a
// cursor, which SQLite closes in time quadratic in their count); and a program past the
// most operations (which SQLite calls "out of memory").
TEST_F(SqliteTest, AStatementTooLargeToPrepareIsRefused) {
  std::string join = "create view p0 as select t0.a as a from pt0 as t0";
  for (int i = 0; i < 60; ++i) {
    db().Execute("create table pt" + std::to_string(i) + " (a integer)");
    if (i > 0) join += ", pt" + std::to_string(i) + " as t" + std::to_string(i);
  }
  db().Execute(join);
  auto fan_out = [](const char* name, const char* of) {
    std::string view = std::string("create view ") + name + " as select 0";
    for (int i = 0; i < 90; ++i) view += std::string(" + (select count(*) from ") + of + ")";
    return view + " as a";
  };
  db().Execute(fan_out("p1", "p0"));
  db().Execute("create table pk (x integer)");
  db().Execute("insert into pk (x) values (1)");  // kept prepared before the trigger comes
  // Common table expressions, each reading the one before 8 times: read out like views.
  // Named as words, or quoted as SQLite allows (`back quotes` and 'literals' too).
  auto nest = [](const std::string& open, const std::string& close) {
    auto c = [&](int i) { return open + std::to_string(i) + close; };
    std::string sql = "with recursive " + c(0) + " as (select 1 as x)";
    for (int i = 1; i < 8; ++i) {
      sql += ", " + c(i) + "(x) as " + (i % 2 ? "materialized " : "not materialized ") + "(select t0.x as x from ";
      for (int k = 0; k < 8; ++k) sql += (k ? ", " : "") + c(i - 1) + " t" + std::to_string(k);
      sql += ")";
    }
    return sql + " select count(*) from " + c(7);
  };
  const std::string nested = nest("c", "");
  // A list of 120,000 values, its program some 360,000 operations, read four times.
  std::string in_list = "create view pin as select x in (0";
  for (int i = 1; i < 120000; ++i) in_list += "," + std::to_string(i);
  in_list += ") as a from pk";
  struct Case {
    std::string plant;  // made first by the server, or empty
    std::string sql;
    bool client;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"", fan_out("p2", "p1"), true, "names once its views"},
      {fan_out("p2", "p1"), "select a from p2", true, "names once its views"},
      {"", "select a from p2", false, "columns, tables and subqueries"},
      {"", "select (select a from p1) + (select a from p1)", true, "columns, tables and subqueries"},
      {"create trigger pkt after insert on pk begin insert into pk (x) select a from p2 where 0; end",
       "insert into pk (x) values (1)", false, "columns, tables and subqueries"},
      {in_list, "select (select a from pin) + (select a from pin) + (select a from pin) + (select a from pin)", true,
       "operations"},
      {"", nested, true, "names once its views and common table expressions are read out"},
      {"", nest("`c ", "`"), true, "names once its views"},
      {"", nest("'c ", "'"), true, "names once its views"},
      {"", nest("[c ", "]"), true, "names once its views"},
      {"", "select * from (" + nested + ")", true, "names once its views"},
      {"", "create view pc as " + nested, true, "names once its views"},
      {"create view pc as " + nested, "select * from pc", true, "names once its views"},
      {"", "create trigger pct after insert on pk begin insert into pk (x) select * from (" + nested + ") where 0; end",
       true, "names once its views"},
      {"", "create trigger pct after insert on pk begin insert into pk (x) " + nested + " where 0; end", true,
       "names once its views"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql.substr(0, 60) + (c.client ? " (client)" : " (server)"));
    if (!c.plant.empty()) db().Execute(c.plant);
    std::optional<plat::db::ClientSql> client_sql;
    if (c.client) client_sql.emplace(db(), plat::db::Database::ClientAccess::Statements);
    try {
      db().Execute(c.sql);
      ADD_FAILURE() << "not refused";
    } catch (const DbError& e) {
      EXPECT_NE(std::string(e.what()).find("too large to prepare"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
  // The view of the join read 90 times, and the set's statements, prepare as before, the
  // client's too.
  {
    plat::db::ClientSql client_sql(db(), plat::db::Database::ClientAccess::Statements);
    EXPECT_EQ(One("select count(*) from p1"), "1");
    db().Execute("create view p3 as select a from p1");
    // Common table expressions that read a few times, recursive ones, and one whose name
    // is a table's.
    EXPECT_EQ(One("with recursive n(i) as (select 1 union all select i + 1 from n where i < 100) "
                  "select count(*) from n"),
              "100");
    EXPECT_EQ(One("with c as not materialized (select x from pk), d as (select * from c) "
                  "select count(*) from c, d, (with c as (select 2) select * from c)"),
              "1");
    EXPECT_EQ(One("with pt0 as (select x from pk) select count(*) from pt0 as a, pt0 as b"), "1");
  }
  db().Execute("drop trigger pkt");
  db().Execute("insert into pk (x) values (2)");
  EXPECT_EQ(One("select count(*) from pk"), "2");
}

// A chain of views deeper than a stack of calls would hold is sized without one: the set
// stays usable, and a statement that reads the chain's end is refused before SQLite reads it
// out.
TEST_F(SqliteTest, AChainOfViewsIsSizedWithoutRecursion) {
  constexpr int kDepth = 60000;
  db().Execute("create table cv (a integer)");
  db().Execute("insert into cv (a) values (1)");
  db().Execute("create view v0 as select a from cv");
  // v1 reads v0, v2 reads v1, ...: written straight into the schema, which CREATE VIEW
  // would search once per view, by a plain connection (the server's are defensive).
  {
    const std::string path = One("select file from pragma_database_list where name = 'main'");
    sqlite3* plain = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &plain), SQLITE_OK);
    const std::string insert =
        "insert into sqlite_master (type, name, tbl_name, rootpage, sql) "
        "with recursive n(i) as (select 1 union all select i + 1 from n where i < " +
        std::to_string(kDepth) +
        ") select 'view', 'v' || i, 'v' || i, 0, 'CREATE VIEW v' || i || ' AS SELECT a FROM v' || (i - 1) from n";
    // A new schema version, so that the server's connection reads the schema again.
    const std::string version = "pragma schema_version = " + std::to_string(std::stoi(One("pragma schema_version")) + 1);
    for (const std::string& sql : {std::string("pragma writable_schema = on"), insert, version,
                                   std::string("pragma writable_schema = off")}) {
      ASSERT_EQ(sqlite3_exec(plain, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(plain);
    }
    sqlite3_close(plain);
  }
  plat::db::ClientSql client_sql(db(), plat::db::Database::ClientAccess::Statements);
  EXPECT_EQ(One("select count(*) from cv"), "1");
  EXPECT_EQ(One("select a from v3"), "1");
  // The chain's end, and a chain of common table expressions as deep, each of which SQLite
  // would read out one inside another (and end the process doing so).
  std::string ctes = "with c0 as (select 1 as a)";
  for (int i = 1; i <= 30000; ++i) ctes += ", c" + std::to_string(i) + " as (select a from c" + std::to_string(i - 1) + ")";
  ctes += " select a from c30000";
  for (const std::string& sql : {"select a from v" + std::to_string(kDepth), ctes}) {
    try {
      db().Execute(sql);
      ADD_FAILURE() << "not refused";
    } catch (const DbError& e) {
      EXPECT_NE(std::string(e.what()).find("too large to prepare"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("1000 of them one inside another"), std::string::npos) << e.what();
    }
  }
}

// FTS3's tokenizer function reads and sets addresses of code: refused in every form, a
// statement of the server's that reaches it through a client's trigger too, and the
// connection's defensive mode keeps the shadow tables out of reach. A client's EXPLAIN,
// whose listing shows the address of a virtual table, is refused; EXPLAIN QUERY PLAN runs.
TEST_F(SqliteTest, NothingReachesTheProcessThroughPointers) {
  db().Execute("create table ft (x integer)");
  db().Execute("create table ft_log (x integer)");
  auto refused = [](const std::function<void()>& run, const char* names = "fts3_tokenizer") {
    try {
      run();
      ADD_FAILURE() << "not refused";
    } catch (const DbError& e) {
      EXPECT_NE(std::string(e.what()).find(names), std::string::npos) << e.what();
    }
  };
  {
    plat::db::ClientSql client_sql(db(), plat::db::Database::ClientAccess::Statements);
    for (const char* sql : {"select fts3_tokenizer('simple')", "select hex(fts3_tokenizer('simple'))",
                            "select fts3_tokenizer('zz', X'1000000000000000')"}) {
      SCOPED_TRACE(sql);
      refused([&] { db().Execute(sql); });
      refused([&] { db().Query(sql, RecordsetType::Snapshot); });
    }
    // A tokenizer that was never registered: the table is refused, the process lives on.
    EXPECT_THROW(db().Execute("create virtual table zt using fts3(c, tokenize=zz)"), DbError);
    // FTS itself runs.
    db().Execute("create virtual table ok using fts4(c)");
    db().Execute("insert into ok (c) values ('one two')");
    EXPECT_EQ(One("select count(*) from ok where ok match 'two'"), "1");
    // No write to a shadow table.
    EXPECT_THROW(db().Execute("update ok_content set c1content = 'x'"), DbError);
    db().Execute("create trigger ftg after insert on ft begin "
                 "insert into ft_log select length(fts3_tokenizer('simple')); end");
    for (const char* sql : {"explain select * from ok where ok match 'two'", "EXPLAIN select * from dbstat"}) {
      SCOPED_TRACE(sql);
      refused([&] { db().Execute(sql); }, "EXPLAIN refused");
      refused([&] { db().Query(sql, RecordsetType::Snapshot); }, "EXPLAIN refused");
    }
    EXPECT_FALSE(db().Query("explain query plan select * from ok where ok match 'two'", RecordsetType::Snapshot)
                     ->IsEOF());
  }
  // The server's own statements are its own.
  EXPECT_FALSE(db().Query("explain select * from ok", RecordsetType::Snapshot)->IsEOF());
  // The server's own write that runs the client's trigger.
  refused([&] { db().Execute("insert into ft (x) values (1)"); });
  EXPECT_EQ(One("select count(*) from ft"), "0");
}

// The run-time limits of a connection: a statement at each limit runs, one past it is
// refused naming it. Four views of a chain of 450 "x1 = +x0 AND ..." each, read together,
// are prepared at once (SQLite's constant propagation would take its time cubic in them).
TEST_F(SqliteTest, EachLimitHoldsAStatementToItsSize) {
  auto repeat = [](const std::string& first, const std::string& each, int n, const std::string& last = "") {
    std::string out = first;
    for (int i = 0; i < n; ++i) out += each;
    return out + last;
  };
  // Tables lt0 ... lt40, an insert into each running one into the next while n > 0.
  for (int i = 0; i <= 40; ++i) {
    const std::string t = "lt" + std::to_string(i), next = "lt" + std::to_string(i + 1);
    db().Execute("create table " + t + " (n integer)");
    if (i < 40) {
      db().Execute("create trigger " + t + "r after insert on " + t + " when new.n > 0 begin insert into " + next +
                   " values (new.n - 1); end");
    }
  }
  struct Case {
    std::string within, past, says;
  };
  const std::vector<Case> cases = {
      {repeat("select 0", ", 0", 511), repeat("select 0", ", 0", 512), "too many columns"},
      {repeat("select 1", " + 1", 490), repeat("select 1", " + 1", 510), "Expression tree is too large"},
      {repeat("select 1", " union all select 1", 63), repeat("select 1", " union all select 1", 64),
       "too many terms in compound SELECT"},
      {repeat("select char(65", ", 65", 31, ")"), repeat("select char(65", ", 65", 32, ")"), "too many arguments"},
      {"insert into lt0 values (31)", "insert into lt0 values (40)", "too many levels of trigger recursion"},
      {"select 'a' like '%' || hex(zeroblob(16383))", "select 'a' like '%' || hex(zeroblob(16384))",
       "pattern too complex"},
      {"select length(hex(zeroblob(524287)))", "select length(hex(zeroblob(524288)))", "too big"},
      {"select '" + std::string((1 << 20) - 10, 'x') + "'", "select '" + std::string(1 << 20, 'x') + "'",
       "statement too long"},
  };
  plat::db::ClientSql client_sql(db(), plat::db::Database::ClientAccess::Statements);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    EXPECT_NO_THROW(db().Execute(c.within));
    try {
      db().Execute(c.past);
      ADD_FAILURE() << "not refused";
    } catch (const DbError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
  // Constant propagation over views.
  std::string columns = "x0", ones = "1", chain = "x0 = 1";
  for (int i = 1; i <= 450; ++i) {
    columns += ", x" + std::to_string(i);
    ones += ", 1";
    chain += " AND x" + std::to_string(i) + " = +x" + std::to_string(i - 1);
  }
  std::string all = "select count(*) from ";
  for (int v = 0; v < 4; ++v) {
    db().Execute("create view cv" + std::to_string(v) + " as with c(" + columns + ") as materialized (select " +
                 ones + ") select x0 from c where " + chain);
    all += (v > 0 ? ", cv" : "cv") + std::to_string(v);
  }
  EXPECT_EQ(One(all), "1");
}

TEST_F(SqliteTest, ClientSqlLeavesTheConnectionAsItIs) {
  db().Execute("create table t (x integer)");
  struct Case {
    const char* sql;
    const char* names;  // what the refusal names
  } refused[] = {
      {"PRAGMA locking_mode = EXCLUSIVE", "locking_mode"},
      {"pragma query_only = 1", "query_only"},
      {"PRAGMA main.query_only(1)", "query_only"},
      {"PRAGMA synchronous = OFF", "synchronous"},
      {"PRAGMA journal_mode = DELETE", "journal_mode"},
      {"PRAGMA foreign_keys = ON", "foreign_keys"},
      {"PRAGMA schema_version", "schema_version"},
      {"PRAGMA writable_schema = 1", "writable_schema"},
      {"select * from pragma_compile_options", "compile_options"},
      {"create temp table t (x integer)", "temporary"},
      {"create temporary table x as select * from main.t where 0", "temporary"},
      {"create table temp.x (y integer)", "temporary"},
      {"create temp view v as select 1", "temporary"},
      {"create temp trigger g after insert on t begin update t set x = 0; end", "temporary"},
      {"create trigger temp.g after insert on main.t begin update t set x = 0; end", "temporary"},
  };
  {
    plat::db::ClientSql client_sql(db(), plat::db::Database::ClientAccess::Statements);
    for (const Case& c : refused) {
      SCOPED_TRACE(c.sql);
      for (bool query : {false, true}) {
        try {
          if (query) {
            db().Query(c.sql, plat::db::RecordsetType::Snapshot);
          } else {
            db().Execute(c.sql);
          }
          ADD_FAILURE() << "not refused";
        } catch (const DbError& e) {
          EXPECT_NE(std::string(e.what()).find("refused"), std::string::npos) << e.what();
          EXPECT_NE(std::string(e.what()).find(c.names), std::string::npos) << e.what();
        }
      }
    }
    // What reads the schema runs, also as a table-valued function.
    EXPECT_EQ(One("select count(*) from pragma_table_info('t')"), "1");
    for (const char* sql : {"PRAGMA table_info(t)", "pragma index_list('t')", "PRAGMA foreign_key_list(t)",
                            "PRAGMA table_xinfo(t)", "PRAGMA table_list"}) {
      SCOPED_TRACE(sql);
      EXPECT_NO_THROW(db().Execute(sql));
    }
    db().Execute("create trigger g after insert on t begin update t set x = x + 1; end");
    db().Execute("create index i on t (x)");
    // SQLite's own ALTER TABLE updates the temporary database's schema too.
    for (const char* sql : {"alter table t add column z integer", "alter table t drop column z",
                            "alter table t rename to t2", "alter table t2 rename to t",
                            "alter table t rename column x to y", "alter table t rename column y to x"}) {
      SCOPED_TRACE(sql);
      EXPECT_NO_THROW(db().Execute(sql));
    }
    db().Execute("insert into t values (1)");
  }
  EXPECT_EQ(One("select x from t"), "2");
  EXPECT_EQ(One("select count(*) from sqlite_temp_master"), "0");
  EXPECT_EQ(One("PRAGMA locking_mode"), "normal");
  db().ExecuteBound("PRAGMA query_only = 1", {});
  db().ExecuteBound("PRAGMA query_only = 0", {});
}

// A client's statement writes only what the columns take, as PostgreSQL's types of them
// do; the server's own statements are not checked, and neither is a column that an update
// leaves as it was.
TEST_F(SqliteTest, ClientWritesTakeOnlyWhatTheirColumnsHold) {
  t_->Create("W", {{"K", "T10"}, {"N", "L"}, {"F", "Y"}, {"D", "D"}, {"S", "T20"}}, {"K"});
  db().SetColumnKinds(std::make_shared<plat::db::ColumnKinds>(plat::db::ColumnKinds{
      {"W.K", plat::db::ColumnKind::Text},
      {"W.N", plat::db::ColumnKind::Whole},
      {"W.F", plat::db::ColumnKind::Small},
      {"W.D", plat::db::ColumnKind::Real},
      {"W.S", plat::db::ColumnKind::Text}}));
  const std::vector<std::string> start = {"a|1|0|1.5|s", "old|abc|0|0|x\x80"};
  const struct Case {
    const char* name;
    std::string sql;
    const char* refused;  // part of the reason; "" when the statement runs
    std::vector<std::string> rows;
  } cases[] = {
      {"whole_number_beyond_32_bits", "update w set n = 2147483648 where k = 'a'", "w.n cannot hold 2147483648", start},
      {"smallest_whole_number", "update w set n = -2147483648 where k = 'a'", "",
       {"a|-2147483648|0|1.5|s", start[1]}},
      {"yes_no_beyond_16_bits", "update w set f = 32768 where k = 'a'", "w.f cannot hold 32768", start},
      {"smallest_yes_no", "update w set f = -32768 where k = 'a'", "", {"a|1|-32768|1.5|s", start[1]}},
      {"fraction_rounded_out_of_range", "update w set n = 2147483647.5 where k = 'a'", "w.n cannot hold", start},
      {"double_beyond_its_range", "update w set d = 1e308 * 10 where k = 'a'", "w.d cannot hold", start},
      {"text_in_a_double", "update w set d = 'x' where k = 'a'", "w.d cannot hold a text", start},
      {"blob_in_a_whole_number", "update w set n = x'01' where k = 'a'", "w.n cannot hold a blob", start},
      {"computed_text_not_gbk", "update w set s = cast(x'80' as text) where k = 'a'",
       "w.s cannot hold a text that is not GBK (byte 0x80 at 1)", start},
      {"row_stored_before_with_values_refused_now", "update w set s = 'fine', n = n where k = 'old'", "",
       {start[0], "old|abc|0|0|fine"}},
      {"its_value_changed_to_another_refused", "update w set n = 'abd' where k = 'old'", "w.n cannot hold a text",
       start},
      {"insert_select_of_a_value_refused_now", "insert into w (k, n) select 'new', n from w where k = 'old'",
       "w.n cannot hold a text", start},
      {"each_statement_alone_outside_a_transaction",
       "insert into w (k, n) values ('b', 2); insert into w (k, n) values ('c', 'z')", "w.n cannot hold a text",
       {start[0], "b|2|||", start[1]}},
      {"table_of_the_client_by_declared_types",
       "create table c (i integer, x); insert into c values (4294967296, 'y')", "c.i cannot hold 4294967296", start},
      {"untyped_column_of_the_client_takes_gbk_texts_only",
       "create table c (i integer, x); insert into c values (1, 'y' || cast(x'FF' as text))",
       "c.x cannot hold a text that is not GBK (byte 0xFF at 2)", start},
      {"statement_text_not_gbk", "update w set s = '\xD6' where k = 'a'", "the statement is not a GBK text: byte 0xD6",
       start},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db().Execute("drop table if exists c");
    db().Execute("delete from w");
    db().Execute("insert into w values ('a', 1, 0, 1.5, 's')");
    db().Execute("insert into w values ('old', 'abc', 0, 0, 'x' || cast(x'80' as text))");
    std::string refusal;
    {
      plat::db::ClientSql client_sql(db(), plat::db::Database::ClientAccess::Statements);
      try {
        db().Execute(c.sql);
      } catch (const DbError& e) {
        refusal = e.what();
      }
    }
    if (*c.refused == 0) {
      EXPECT_EQ(refusal, "");
    } else {
      EXPECT_NE(refusal.find(c.refused), std::string::npos) << refusal;
    }
    std::vector<std::string> rows;
    auto rs = db().Query("select k, n, f, d, s from w order by k", RecordsetType::Snapshot);
    for (const auto& row : dbtest::AllRows(*rs)) {
      rows.push_back(row[0] + "|" + row[1] + "|" + row[2] + "|" + row[3] + "|" + row[4]);
    }
    EXPECT_EQ(rows, c.rows);
  }
}

// Inside the server's transaction a refused statement undoes only itself.
TEST_F(SqliteTest, ARefusedClientWriteLeavesTheTransactionGoingOn) {
  t_->Create("W", {{"K", "T10"}, {"N", "L"}}, {"K"});
  db().Begin();
  {
    plat::db::ClientSql client_sql(db(), plat::db::Database::ClientAccess::Statements);
    db().Execute("insert into w values ('kept', 1)");
    EXPECT_THROW(db().Execute("insert into w values ('undone', 1); update w set n = 'x'"), DbError);
  }
  db().Commit();
  EXPECT_EQ(One("select group_concat(k) from w"), "kept,undone");
}

// A kept statement whose table changed since it last ran names the table's columns as
// they are now, and its rows hold every one of them: after a column added on the same
// connection, on another one, and after another file's pages were copied in.
TEST_F(SqliteTest, AKeptStatementReadsTheColumnsAsTheyAreNow) {
  struct Case {
    const char* name;
    std::function<void(plat::db::Database& db)> change;  // gives t a third column, z
    const char* last;                                    // what z holds then
  } cases[] = {
      {"this connection", [](plat::db::Database& db) { db.Execute("alter table t add column z integer"); },
       "null"},
      {"another connection",
       [this](plat::db::Database&) { t_->Reopen()->Execute("alter table t add column z integer"); },
       "null"},
      {"pages copied in",
       [](plat::db::Database& db) {
         const std::string file = std::filesystem::temp_directory_path() /
                                  ("ledger-dbtest-pages-" + std::to_string(::getpid()) + ".mdb");
         std::filesystem::remove(file);
         {
           auto source = plat::db::OpenSqlite(file, /*create=*/true);
           source->Execute("create table t (x integer, y integer, z integer)");
           source->Execute("insert into t values (1, 2, 3)");
           plat::db::CopySqliteDatabase(*source, db, nullptr);
         }
         std::filesystem::remove(file);
       },
       "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db().Execute("drop table if exists t");
    db().Execute("create table t (x integer, y integer)");
    db().Execute("insert into t values (1, 2)");
    auto names = [&](const std::string& sql) {
      auto rs = db().QueryBound(sql, {}, RecordsetType::ForwardOnly);
      std::string seen;
      for (int i = 0; i < rs->FieldCount(); ++i) seen += (i ? "," : "") + rs->FieldName(i);
      if (!rs->IsEOF()) {
        const Value last = rs->GetValue(rs->FieldCount() - 1);
        seen += "=" + (last.IsNull() ? std::string("null") : last.AsText());
      }
      return seen;
    };
    EXPECT_EQ(names("SELECT * FROM t WHERE 1 = 0"), "x,y");
    EXPECT_EQ(names("SELECT * FROM t"), "x,y=2");
    c.change(db());
    EXPECT_EQ(names("SELECT * FROM t WHERE 1 = 0"), "x,y,z");
    EXPECT_EQ(names("SELECT * FROM t"), std::string("x,y,z=") + c.last);
  }
}

// A database the server makes, and the side files of its log, are the server's user's only.
TEST(SqliteOpen, MakesPrivateFiles) {
  auto dir = std::filesystem::temp_directory_path() / ("ledger-dbtest-private-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "new.mdb").string();
  {
    auto db = plat::db::OpenSqlite(path, /*create=*/true);
    plat::db::UseDurableLog(*db);
    db->Execute("create table t (x integer)");
    for (const std::string& file : {path, path + "-wal", path + "-shm"}) {
      SCOPED_TRACE(file);
      auto perms = std::filesystem::status(file).permissions();
      EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
  }
  std::filesystem::remove_all(dir);
}

TEST(SqliteOpen, FailsOnMissingAndForeignFiles) {
  auto dir = std::filesystem::temp_directory_path() / "ledger-dbtest-open";
  std::filesystem::create_directories(dir);
  EXPECT_THROW(plat::db::OpenSqlite((dir / "missing.mdb").string(), false), DbError);
  {
    std::ofstream junk(dir / "junk.mdb");
    junk << std::string(4096, 'j');
  }
  EXPECT_THROW(plat::db::OpenSqlite((dir / "junk.mdb").string(), false), DbError);
  std::filesystem::remove_all(dir);
}

// A file is the file its name names, whatever the name holds: a relative name that starts
// with "file:" and carries a query (which a URI would take as options: a database in memory,
// read-only, immutable, another file), '?', '#', '%', a path written with a leading "//";
// made where the name says, read back there, and the columns of its tables as their schema
// declares them.
TEST(SqliteOpen, AFileIsTheFileItsNameNames) {
  auto dir = std::filesystem::temp_directory_path() / ("ledger-dbtest-names-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "file:sub");
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir);  // relative names start here
  const std::string absolute = (dir / "a?b#c%41 d.mdb").string();
  const struct Case {
    std::string name;  // as given
    std::string file;  // the file it names
  } cases[] = {
      {"file:memory.mdb?mode=memory", "file:memory.mdb?mode=memory"},
      {"file:ro.mdb?mode=ro&immutable=1", "file:ro.mdb?mode=ro&immutable=1"},
      {"file:sub/x.mdb?vfs=unix-none", "file:sub/x.mdb?vfs=unix-none"},
      {"file:plain.mdb", "file:plain.mdb"},
      {absolute, absolute},
      {"/" + absolute, "/" + absolute},  // the same file again: made only once
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.file != "/" + absolute) {
      auto db = plat::db::OpenSqlite(c.name, /*create=*/true);
      db->Execute("create table t (k text collate rtrim not null, n integer, x double, PRIMARY KEY (k))");
      db->Execute("insert into t values ('one', 1, 1.5)");
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / c.file));
    auto db = plat::db::OpenSqliteReader(c.file);
    auto rs = db->Query("select k from t", RecordsetType::ForwardOnly);
    ASSERT_FALSE(rs->IsEOF());
    EXPECT_EQ(rs->GetValue(0).AsText(), "one");
    rs.reset();
    const std::vector<plat::db::SqliteColumnInfo> columns = plat::db::SqliteTableColumns(*db, "t");
    ASSERT_EQ(columns.size(), 3u);
    EXPECT_EQ(columns[0].collation, "rtrim");  // as declared
    EXPECT_EQ(columns[0].key_position, 1);
    EXPECT_EQ(columns[1].collation, "BINARY");
    EXPECT_EQ(columns[1].key_position, 0);
    EXPECT_EQ(plat::db::SqliteAffinity(columns[2].declared_type), "REAL");
  }
  // Nothing was made under the names a URI would have read.
  for (const char* other : {"memory.mdb", "ro.mdb", "sub", "plain.mdb"}) EXPECT_FALSE(std::filesystem::exists(dir / other)) << other;
  std::filesystem::current_path(before);
  std::filesystem::remove_all(dir);
}

TEST(SqliteAffinity, FollowsSqlitesRulesInTheirOrder) {
  const struct {
    const char* type;
    const char* affinity;
  } cases[] = {
      {"INTEGER", "INTEGER"}, {"TINYINT", "INTEGER"}, {"POINT", "INTEGER"},  // "INT" first
      {"TEXT COLLATE RTRIM", "TEXT"}, {"VARCHAR(20)", "TEXT"}, {"BPCHAR", "TEXT"}, {"CLOB", "TEXT"},
      {"", "BLOB"}, {"BLOB", "BLOB"},
      {"REAL", "REAL"}, {"DOUBLE PRECISION", "REAL"}, {"FLOAT", "REAL"},
      {"NUMERIC", "NUMERIC"}, {"DECIMAL(10,2)", "NUMERIC"}, {"BOOLEAN", "NUMERIC"},
  };
  for (const auto& c : cases) EXPECT_EQ(plat::db::SqliteAffinity(c.type), c.affinity) << c.type;
}

}  // namespace

// SQLite's memory is shared out among the account sets: what a thread allocates while it
// works for a set is that set's, a set may hold its share of the bound and no more, and
// what one set holds never fails another's allocation. A block freed on another thread goes
// back to its owner.
TEST(SqliteMemoryShares, EachSetHoldsItsShareAloneAndAFreeGoesBackToItsOwner) {
  constexpr sqlite3_uint64 kMiB = 1 << 20;
  ASSERT_EQ(sqlite3_initialize(), SQLITE_OK);
  plat::db::SetSqliteMemoryLimit(64 * kMiB);
  plat::db::SetSqliteMemoryShares(2);
  void* first = nullptr;
  void* second = nullptr;
  {
    plat::db::SqliteMemoryOwner set1(1);
    first = sqlite3_malloc64(20 * kMiB);
    second = sqlite3_malloc64(10 * kMiB);
    EXPECT_TRUE(first != nullptr && second != nullptr);
    void* past = sqlite3_malloc64(10 * kMiB);  // past set 1's 32 MiB
    EXPECT_EQ(past, nullptr);
    sqlite3_free(past);
  }
  EXPECT_GE(plat::db::SqliteMemoryHeld(1), static_cast<int64_t>(30 * kMiB));
  void* other = nullptr;
  {
    plat::db::SqliteMemoryOwner set2(2);
    other = sqlite3_malloc64(30 * kMiB);  // the whole bound would not take it beside set 1's
    EXPECT_NE(other, nullptr);
  }
  // Freed on a thread that works for no set: set 1 holds less, and can take it again.
  const int64_t before = plat::db::SqliteMemoryHeld(1);
  std::thread([&] { sqlite3_free(first); }).join();
  EXPECT_LE(plat::db::SqliteMemoryHeld(1), before - static_cast<int64_t>(20 * kMiB));
  {
    plat::db::SqliteMemoryOwner set1(1);
    first = sqlite3_malloc64(20 * kMiB);
    EXPECT_NE(first, nullptr);
  }
  for (void* p : {first, second, other}) sqlite3_free(p);
  plat::db::SetSqliteMemoryLimit(0);
  plat::db::SetSqliteMemoryShares(1);
}

namespace {

// Client SQL runs on a connection of its own: a scope of statements inside a transaction
// that the server began and has not written in yet carries that transaction (its commit
// keeps the client's rows, its rollback undoes them); inside one that has written it is
// refused, the server's write kept for its own commit, and a query there reads it; and a
// table of the server's that the client may not drop stays while the server's own
// connection still drops it.
TEST_F(SqliteTest, ClientStatementsRunOnAConnectionOfTheirOwn) {
  db().Execute("create table kv (k varchar(9))");
  auto kinds = std::make_shared<plat::db::ColumnKinds>();
  (*kinds)["SERVERS.K"] = plat::db::ColumnKind::Text;
  db().SetColumnKinds(kinds);
  db().Execute("create table servers (k varchar(9))");
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "committed" : "rolled back");
    db().Execute("delete from kv");
    {
      plat::db::Transaction transaction(db());
      plat::db::ClientSql client_sql(db(), plat::db::Database::ClientAccess::Statements);
      db().Execute("insert into kv (k) values ('c')");
      EXPECT_THROW(db().Execute("drop table servers"), DbError);
      client_sql.End();
      EXPECT_TRUE(db().in_transaction());
      if (commit) transaction.Commit();
    }
    EXPECT_FALSE(db().in_transaction());
    EXPECT_EQ(One("select count(*) from kv"), commit ? "1" : "0");
  }
  {
    plat::db::Transaction transaction(db());
    db().ExecuteBound("insert into kv (k) values ('s')", {});
    EXPECT_THROW(plat::db::ClientSql(db(), plat::db::Database::ClientAccess::Statements), DbError);
    // A query there reads the transaction's rows, as it did on the one connection.
    {
      plat::db::ClientSql client_sql(db(), plat::db::Database::ClientAccess::Query);
      EXPECT_EQ(One("select count(*) from kv where k = 's'"), "1");
      EXPECT_THROW(db().Query("select * from servers; drop table servers", RecordsetType::Snapshot), DbError);
      client_sql.End();
    }
    transaction.Commit();
  }
  EXPECT_EQ(One("select count(*) from kv where k = 's'"), "1");
  db().Execute("drop table servers");
}

}  // namespace
