// The real server binary on loopback, on an SQLite account set: what SQLite itself would do
// with a client's text that ends the process or holds it. A JSON function that SQLite 3.40
// runs past its parse (json_patch of '{["a"]:1}') is refused wherever a statement puts it,
// a DEFAULT and a trigger that another client's save runs included; a printf whose
// precision asks for gigabytes ends at once; a statement whose views read a 60-table join
// 8,100 times is refused before it is prepared, naming its size. Meanwhile the other
// clients' saves, reads and logins are answered.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "platform/text.h"
#include "tables/partners/DistrictCode.h"
#include "tests/support/e2e_helpers.h"

namespace {

using testdb::Kind;
using testsupport::AdminLogin;
using testsupport::Ask;
using testsupport::DistrictRead;
using testsupport::DistrictSave;
using testsupport::ParameterRequest;
using testsupport::SessionClient;
using testsupport::UserLogin;

bool Names(const std::string& text, const std::string& what) {
  auto lower = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
  };
  return lower(text).find(lower(what)) != std::string::npos;
}

std::string NameOf(const std::string& code) { return GBK_TEXT("北京") + code; }

// The crash of SQLite 3.40's json_patch, as a text of the statement's own.
const std::string kCrash = "json_patch('{}', '{[' || char(34) || 'a' || char(34) || ']:1}')";

class SqliteGuardsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!engine_.Prepare(Kind::Sqlite, &why)) GTEST_SKIP() << why;
    ASSERT_TRUE(engine_.Start(engine_.Config())) << engine_.server().Output();
    admin_ = testsupport::LoggedIn(engine_.port(), AdminLogin());
    ASSERT_TRUE(admin_);
    testsupport::SaveUser(*admin_, "u1");
    testsupport::SaveUser(*admin_, "u2");
    saver_ = testsupport::LoggedIn(engine_.port(), UserLogin("u1"));
    ASSERT_TRUE(saver_);
  }

  static CMessageRecord StatementOf(const std::string& sql) { return ParameterRequest("E1", "ExecuteSQL", sql); }
  CMessageRecord Run(const std::string& sql) { return Ask(*admin_, StatementOf(sql)); }
  // A "Select" into a slot of its own, then the rows the slot holds.
  std::string SelectCount(const std::string& sql) {
    const std::string slot = std::to_string(++slots_);
    EXPECT_TRUE(admin_->SendMessage(ParameterRequest("S1", "Select", "DistrictCode", sql, slot), 'X'));
    return Ask(*admin_, ParameterRequest("S1", "Count", "", "", slot)).dest;
  }
  std::string NewCode() { return "G" + std::to_string(++codes_); }

  // The server runs, and serves: another client's save is answered "Y" and read back by a
  // new login.
  void ExpectEveryoneServed() {
    SCOPED_TRACE("everyone served after it");
    ASSERT_EQ(::kill(engine_.server().pid(), 0), 0) << "the server has ended";
    const std::string code = NewCode();
    CMessageRecord saved;
    ASSERT_TRUE(saver_->Request(DistrictSave(code, NameOf(code)), saved)) << "no answer to another client's save";
    EXPECT_EQ(saved.dest, "Y") << saved.reject;
    SessionClient later;
    ASSERT_TRUE(later.Connect(engine_.port()));
    const std::string login = later.Login(UserLogin("u2"));
    ASSERT_EQ(login.substr(0, 2), "Y:") << login;
    const CMessageRecord read = Ask(later, DistrictRead(code));
    EXPECT_EQ(read.dest, "Y") << read.reject;
  }

  testsupport::EngineServer engine_;
  std::unique_ptr<SessionClient> admin_, saver_;
  int slots_ = 0;
  int codes_ = 0;
};

// The crash as a DEFAULT of a client's table (and the operators -> and ->> there): the
// table is made, each insert that would run it is answered "N" naming the refusal. Planted
// in a trigger on DistrictCode, another client's ordinary save is answered "N" naming it.
// The server stays up and serves everybody; without the trigger the saves are stored again.
TEST_F(SqliteGuardsTest, AJsonFunctionInADefaultOrATriggerIsRefused) {
  struct Default {
    std::string expr;
    const char* names;
  };
  const std::vector<Default> defaults = {
      {kCrash, "json_patch"}, {"'{\"k\":7}' -> '$.k'", "->"}, {"'{\"k\":7}' ->> '$.k'", "->>"}};
  for (size_t i = 0; i < defaults.size(); ++i) {
    SCOPED_TRACE(defaults[i].expr);
    const std::string table = "jz" + std::to_string(i);
    CMessageRecord reply =
        Run("CREATE TABLE " + table + " (a INTEGER PRIMARY KEY, b TEXT DEFAULT (" + defaults[i].expr + "))");
    ASSERT_EQ(reply.dest, "Y") << reply.reject;
    reply = Run("INSERT INTO " + table + " (a) VALUES (1)");
    EXPECT_EQ(reply.dest, "N");
    EXPECT_TRUE(Names(reply.reject, std::string(defaults[i].names) + " refused")) << reply.reject;
    ASSERT_NO_FATAL_FAILURE(ExpectEveryoneServed());
  }

  CMessageRecord reply = Run("CREATE TRIGGER jzt AFTER INSERT ON DistrictCode BEGIN INSERT INTO jz0 (a) VALUES (NULL); END");
  ASSERT_EQ(reply.dest, "Y") << reply.reject;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const std::string code = NewCode();
    ASSERT_TRUE(saver_->Request(DistrictSave(code, NameOf(code)), reply)) << "no answer to the save";
    EXPECT_EQ(reply.dest, "N");
    EXPECT_TRUE(Names(reply.reject, "json_patch refused")) << reply.reject;
    ASSERT_EQ(::kill(engine_.server().pid(), 0), 0) << "the server has ended";
  }
  reply = Run("DROP TRIGGER jzt");
  ASSERT_EQ(reply.dest, "Y") << reply.reject;
  ASSERT_NO_FATAL_FAILURE(ExpectEveryoneServed());
}

// A printf of a character two billion times, as a client's statement, as a Select and in a
// trigger that another client's save runs: SQLite's own takes some 11 s for each to give
// NULL; the server's gives it at once, and everybody is served.
TEST_F(SqliteGuardsTest, APrintfPastTheCapEnds) {
  const std::string call = "length(printf('%.*c', 2147483647, 'x'))";
  ASSERT_NO_FATAL_FAILURE(ExpectEveryoneServed());  // a row for the calls
  CMessageRecord reply = Run("UPDATE DistrictCode SET Memo = 'x' WHERE " + call + " IS NULL");
  EXPECT_EQ(reply.dest, "Y") << reply.reject;
  EXPECT_EQ(SelectCount("select DistCode from DistrictCode where Memo = 'x' and " + call + " is null"), "1");
  ASSERT_NO_FATAL_FAILURE(ExpectEveryoneServed());
  reply = Run("CREATE TRIGGER pt BEFORE INSERT ON DistrictCode BEGIN SELECT " + call + "; END");
  ASSERT_EQ(reply.dest, "Y") << reply.reject;
  ASSERT_NO_FATAL_FAILURE(ExpectEveryoneServed());
}

// A view of a 60-table join, read by a view that reads it 90 times: a view, a statement or
// a trigger that reads that one 90 times more (8,100 times the join, which SQLite would
// prepare for seconds, and which a trigger would make every save prepare) is refused
// naming its size, by ExecuteSQL and by Select; so are a statement and a trigger whose common
// table expressions read out as large; everybody is served, the saves too.
TEST_F(SqliteGuardsTest, AStatementTooLargeToPrepareIsRefused) {
  std::string join = "CREATE VIEW p0 AS SELECT t0.a AS a FROM pt0 AS t0";
  for (int i = 0; i < 60; ++i) {
    const CMessageRecord reply = Run("CREATE TABLE pt" + std::to_string(i) + " (a INTEGER)");
    ASSERT_EQ(reply.dest, "Y") << reply.reject;
    if (i > 0) join += ", pt" + std::to_string(i) + " AS t" + std::to_string(i);
  }
  auto fan_out = [](const std::string& of) {
    std::string sql = "SELECT 0";
    for (int i = 0; i < 90; ++i) sql += " + (SELECT count(*) FROM " + of + ")";
    return sql + " AS a";
  };
  for (const std::string& view : {join, "CREATE VIEW p1 AS " + fan_out("p0")}) {
    const CMessageRecord reply = Run(view);
    ASSERT_EQ(reply.dest, "Y") << reply.reject;
  }
  // Common table expressions each reading the one before 8 times, read out as views are.
  std::string nested = "WITH c0 AS (SELECT 1 AS x)";
  for (int i = 1; i < 8; ++i) {
    nested += ", c" + std::to_string(i) + " AS (SELECT t0.x AS x FROM c" + std::to_string(i - 1) + " t0";
    for (int k = 1; k < 8; ++k) nested += ", c" + std::to_string(i - 1) + " t" + std::to_string(k);
    nested += ")";
  }
  nested += " SELECT count(*) FROM c7";
  for (const std::string& sql :
       {"CREATE VIEW p2 AS " + fan_out("p1"), fan_out("p1"),
        "CREATE TRIGGER p2t AFTER INSERT ON DistrictCode BEGIN SELECT (" + fan_out("p1") + "); END", nested,
        "CREATE TRIGGER p3t AFTER INSERT ON DistrictCode BEGIN SELECT * FROM (" + nested + "); END"}) {
    SCOPED_TRACE(sql.substr(0, 40));
    const CMessageRecord reply = Run(sql);
    EXPECT_EQ(reply.dest, "N");
    EXPECT_TRUE(Names(reply.reject, "too large to prepare")) << reply.reject;
    ASSERT_NO_FATAL_FAILURE(ExpectEveryoneServed());
  }
  EXPECT_EQ(SelectCount("select DistCode from DistrictCode where (" + fan_out("p1") + ") = 0"), "0");
  EXPECT_EQ(SelectCount("select DistCode from DistrictCode where (SELECT a FROM p1) = 0"),
            std::to_string(codes_));
  ASSERT_NO_FATAL_FAILURE(ExpectEveryoneServed());
}

}  // namespace
