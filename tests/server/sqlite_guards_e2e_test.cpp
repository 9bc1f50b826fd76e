// The real server binary on loopback, on an SQLite account set: what SQLite itself would do
// with a client's text that ends the process or holds it. A JSON function that SQLite 3.40
// runs past its parse (json_patch of '{["a"]:1}') is refused wherever a statement puts it,
// a DEFAULT and a trigger that another client's save runs included; a printf whose
// precision asks for gigabytes ends at once; a statement whose views read a 60-table join
// 8,100 times is refused before it is prepared, naming its size. With SQLite's memory bounded
// and a time limit of 2 s, what would end the process through an address, hold the set's
// thread in a preparation or take gigabytes in a preparation, a row or a save is refused or
// ends naming the bound. Meanwhile the other clients' saves, reads and logins are answered.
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
#include "tests/support/time_scale.h"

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
  // Configuration lines beyond the account set's.
  virtual std::string Extra() const { return std::string(); }

  void SetUp() override {
    std::string why;
    if (!engine_.Prepare(Kind::Sqlite, &why)) GTEST_SKIP() << why;
    ASSERT_TRUE(engine_.Start(engine_.Config() + Extra())) << engine_.server().Output();
    admin_ = testsupport::LoggedIn(engine_.port(), AdminLogin());
    ASSERT_TRUE(admin_);
    testsupport::SaveUser(*admin_, "u1");
    testsupport::SaveUser(*admin_, "u2");
    saver_ = testsupport::LoggedIn(engine_.port(), UserLogin("u1"));
    ASSERT_TRUE(saver_);
  }

  static CMessageRecord StatementOf(const std::string& sql) { return ParameterRequest("E1", "ExecuteSQL", sql); }
  CMessageRecord Run(const std::string& sql) { return Ask(*admin_, StatementOf(sql)); }
  // Runs `sql` as a client's statement; a trigger on DistrictCode, which no client makes on
  // a table of the server's, as an administrator's beside the server ("Y" once made).
  CMessageRecord Plant(const std::string& sql) {
    if (sql.rfind("CREATE TRIGGER", 0) != 0 || sql.find(" ON DistrictCode ") == std::string::npos) return Run(sql);
    CMessageRecord made;
    made.dest = "Y";
    try {
      engine_.Direct()->ExecuteBound(sql, {});
    } catch (const plat::db::DbError& e) {
      made.dest = "N";
      made.reject = e.what();
    }
    return made;
  }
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
// in an administrator's trigger on DistrictCode, another client's ordinary save is answered
// "N" naming it.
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

  CMessageRecord reply =
      Plant("CREATE TRIGGER jzt AFTER INSERT ON DistrictCode BEGIN INSERT INTO jz0 (a) VALUES (NULL); END");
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
  reply = Plant("CREATE TRIGGER pt BEFORE INSERT ON DistrictCode BEGIN SELECT " + call + "; END");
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

// A client's statement (or, `by_save`, a trigger that another client's save runs, planted
// first) that SQLite would let end the process, hold its thread or take gigabytes, each as
// small as it shows the fault; and ordinary statements beside them.
struct Bound {
  const char* name;
  std::vector<std::string> plant;  // run first, each answered "Y"
  std::string sql;                 // ExecuteSQL; with `by_save` the insert's trigger
  bool by_save;
  const char* answer;  // "Y", or "N" naming `says`
  const char* says;
  bool memory;                      // the server's memory is looked at after it
  std::vector<std::string> uproot;  // run after it
};

std::string Repeat(const std::string& first, const std::string& each, int times, const std::string& last = "") {
  std::string out = first;
  for (int i = 0; i < times; ++i) out += each;
  return out + last;
}

// `views` views, each a chain of `links` "x1 = +x0 AND ..." over a materialized common
// table expression's columns, and the statement that reads them together.
std::vector<std::string> ChainViews(int views, int links) {
  std::string columns = "x0", ones = "1", chain = "x0 = 1";
  for (int i = 1; i <= links; ++i) {
    columns += ", x" + std::to_string(i);
    ones += ", 1";
    chain += " AND x" + std::to_string(i) + " = +x" + std::to_string(i - 1);
  }
  std::vector<std::string> out;
  for (int v = 0; v < views; ++v) {
    out.push_back("CREATE VIEW cv" + std::to_string(v) + " AS WITH c(" + columns + ") AS MATERIALIZED (SELECT " +
                  ones + ") SELECT x0 FROM c WHERE " + chain);
  }
  return out;
}

// Tables bt0 ... bt<n - 1>, an insert into each running one into the next, each trigger
// keeping `constants` texts of 1 MiB while the next runs; a save of DistrictCode starts it.
std::vector<std::string> TriggerChain(int n, int constants) {
  std::vector<std::string> out;
  std::string keep = "1";
  for (int k = 0; k < constants; ++k) keep += " AND NEW.n <> hex(zeroblob(" + std::to_string(524000 + k) + "))";
  for (int i = 0; i < n; ++i) out.push_back("CREATE TABLE bt" + std::to_string(i) + " (n INTEGER)");
  for (int i = 0; i + 1 < n; ++i) {
    out.push_back("CREATE TRIGGER btt" + std::to_string(i) + " AFTER INSERT ON bt" + std::to_string(i) +
                  " BEGIN INSERT INTO bt" + std::to_string(i + 1) + " SELECT NEW.n WHERE " + keep + "; END");
  }
  return out;
}

std::vector<std::string> DropTriggerChain(int n) {
  std::vector<std::string> out = {"DROP TRIGGER bts"};
  for (int i = 0; i < n; ++i) out.push_back("DROP TABLE bt" + std::to_string(i));
  return out;
}

// The bounds of the test's server: a client statement's time limit of 2 s (stretched with
// the sanitizers' slower calls, as every wait of the tests), SQLite's memory bounded to
// 256 MiB.
constexpr long long kSqliteMiB = 256;
// What the server may take beyond SQLite's bound: its own buffers and copies.
constexpr long long kMarginMiB = 192;

class SqliteBoundsTest : public SqliteGuardsTest {
 protected:
  std::string Extra() const override {
    return "SqlTimeLimit " + std::to_string(2 * testsupport::TimeScale()) + "\nSqliteMemoryLimit " +
           std::to_string(kSqliteMiB) + "\n";
  }
};

// Each case of the table: the statement is answered as the case says, another client's save
// sent after it is answered too (a statement that held the set's thread would hold that
// save), the server's memory stays within SQLite's bound and a margin, and everybody is
// served after it.
TEST_F(SqliteBoundsTest, EachStatementEndsWithinTheEnginesBounds) {
  const long long start = testsupport::PeakMemory(engine_.server().pid());
  std::string ins = "a IN (1";
  for (int i = 2; i <= 3000; ++i) ins += ", " + std::to_string(i);
  ins += ")";
  const std::string row = "WITH c(a) AS MATERIALIZED (SELECT hex(zeroblob(524000))) ";
  std::vector<std::string> chain = ChainViews(6, 450);
  const std::string chain_read = "SELECT count(*) FROM cv0, cv1, cv2, cv3, cv4, cv5";
  std::vector<std::string> triggers = TriggerChain(31, 20);
  triggers.push_back("CREATE TRIGGER bts AFTER INSERT ON DistrictCode BEGIN INSERT INTO bt0 VALUES (1); END");
  std::vector<std::string> deep = TriggerChain(40, 0);
  deep.push_back("CREATE TRIGGER bts AFTER INSERT ON DistrictCode BEGIN INSERT INTO bt0 VALUES (1); END");
  const std::vector<Bound> cases = {
      // The process would end, or a client would read an address of it.
      {"tokenizer at an address", {},
       "SELECT fts3_tokenizer('zz', X'1000000000000000'); CREATE VIRTUAL TABLE zt USING fts3(c, tokenize=zz)",
       false, "N", "fts3_tokenizer refused", false, {}},
      {"address of a tokenizer", {}, "SELECT hex(fts3_tokenizer('simple'))", false, "N", "fts3_tokenizer refused",
       false, {}},
      {"tokenizer in a save", {}, "SELECT fts3_tokenizer('simple')", true, "N", "fts3_tokenizer refused", false,
       {"DROP TRIGGER bts"}},
      {"address of a virtual table", {"CREATE VIRTUAL TABLE fz USING fts4(c)"}, "EXPLAIN SELECT * FROM fz", false,
       "N", "EXPLAIN refused", false, {"DROP TABLE fz"}},
      // The preparation would hold the set's thread for a minute.
      {"chains of constants", chain, chain_read, false, "Y", "", false,
       {"DROP VIEW cv0", "DROP VIEW cv1", "DROP VIEW cv2", "DROP VIEW cv3", "DROP VIEW cv4", "DROP VIEW cv5"}},
      // Gigabytes in one preparation, one row, one save.
      {"a list read out in a list", {"CREATE VIEW vin AS SELECT " + ins + " AS b FROM (SELECT 1 AS a)"},
       Repeat("SELECT b IN (b", ", b", 3000, ") FROM vin"), false, "N", "out of memory", true, {"DROP VIEW vin"}},
      {"2,000 columns of 1 MiB", {}, row + Repeat("SELECT a", ", a", 1999, " FROM c"), false, "N",
       "too many columns", true, {}},
      {"500 columns of 1 MiB", {}, row + Repeat("SELECT a", ", a", 499, " FROM c"), false, "N", "out of memory",
       true, {}},
      {"30 triggers keeping 20 MiB each", triggers, "", true, "N", "out of memory", true, DropTriggerChain(31)},
      {"40 triggers deep", deep, "", true, "N", "too many levels of trigger recursion", false, DropTriggerChain(40)},
      // Ordinary statements.
      {"300 columns", {}, Repeat("SELECT 0", ", 0", 299), false, "Y", "", false, {}},
      {"a WHERE chain of 120", {}, Repeat("UPDATE DistrictCode SET Memo = Memo WHERE 1 = 1", " AND 1 = 1", 119), false,
       "Y", "", false, {}},
      {"FTS4 MATCH", {"CREATE VIRTUAL TABLE fy USING fts4(c)", "INSERT INTO fy (c) VALUES ('one two')"},
       "SELECT count(*) FROM fy WHERE fy MATCH 'two'", false, "Y", "", false, {"DROP TABLE fy"}},
      {"EXPLAIN QUERY PLAN", {}, "EXPLAIN QUERY PLAN SELECT * FROM DistrictCode WHERE DistCode = 'x'", false, "Y", "",
       false, {}},
      {"a view of a union", {"CREATE VIEW vu AS " + Repeat("SELECT 1 AS a", " UNION ALL SELECT 2", 40)},
       "SELECT count(*) FROM vu", false, "Y", "", false, {"DROP VIEW vu"}},
  };
  for (const Bound& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& sql : c.plant) {
      const CMessageRecord reply = Plant(sql);
      ASSERT_EQ(reply.dest, "Y") << sql.substr(0, 80) << ": " << reply.reject;
    }
    if (c.by_save && !c.sql.empty()) {
      const CMessageRecord reply =
          Plant("CREATE TRIGGER bts AFTER INSERT ON DistrictCode BEGIN SELECT (" + c.sql + "); END");
      ASSERT_EQ(reply.dest, "Y") << reply.reject;
    }
    CMessageRecord answer;
    const std::string code = NewCode();
    if (c.by_save) {
      // Another client's save runs the planted code.
      ASSERT_TRUE(saver_->Request(DistrictSave(code, NameOf(code)), answer)) << "no answer to the save";
    } else {
      ASSERT_TRUE(admin_->SendMessage(StatementOf(c.sql), 'X'));
      ASSERT_TRUE(saver_->SendMessage(DistrictSave(code, NameOf(code)), 'X'));
      CMessageRecord other;
      ASSERT_TRUE(testsupport::NextAnswer(*saver_, other)) << "no answer to another client's save";
      EXPECT_EQ(other.dest, "Y") << other.reject;
      ASSERT_TRUE(testsupport::NextAnswer(*admin_, answer)) << "no answer to the statement";
    }
    EXPECT_EQ(answer.dest, c.answer) << answer.reject;
    if (std::string(c.answer) == "N") {
      EXPECT_TRUE(Names(answer.reject, c.says)) << answer.reject;
    }
    ASSERT_EQ(::kill(engine_.server().pid(), 0), 0) << "the server has ended";
    if (c.memory && testsupport::kMemoryMeasured) {
      const long long peak = testsupport::PeakMemory(engine_.server().pid());
      EXPECT_LT(peak, start + (kSqliteMiB + kMarginMiB) * 1024 * 1024) << "peak " << (peak >> 20) << " MiB";
    }
    for (const std::string& sql : c.uproot) {
      const CMessageRecord reply = Run(sql);
      EXPECT_EQ(reply.dest, "Y") << sql << ": " << reply.reject;
    }
    ASSERT_NO_FATAL_FAILURE(ExpectEveryoneServed());
  }
}

}  // namespace
