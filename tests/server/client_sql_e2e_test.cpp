// Client statements ("ExecuteSQL", "Delete", "Select") on the real server binary, on an
// SQLite account set and on PostgreSQL through ODBC: one table of statements, each run on
// the same rows of DistrictCode, its answer, the rows a Select returns and the table after
// it compared with what the statement means in the clients' dialect, so that both engines
// answer alike.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "platform/db/db.h"
#include "platform/text.h"
#include "tables/partners/DistrictCode.h"
#include "tables/system/SortBy.h"
#include "tests/support/e2e_helpers.h"

namespace {

using testsupport::ParameterRequest;

using plat::db::RecordsetType;
using plat::db::Value;
using testdb::Kind;
using testsupport::RecordMessage;
using testsupport::SessionClient;

// The rows of company 001 that every statement starts from.
struct Row {
  const char* code;
  const char* name;
  const char* post;  // PostCode
  int grade;
  int flag;          // EndFlag
  const char* memo;  // nullptr: NULL
};
const Row kRows[] = {
    {"A1", "Alpha", "C:\\dir", 1, 1, " "},
    {"A2", "ALPHA two", "C:dir", 2, 0, " "},
    {"A3", "a_b", "100%", 3, 1, " "},
    {"B1", "中文乤", "1000", 4, 0, " "},  // 乤 is GBK 0x81 0x61: its second byte is the letter a
    {"B2", "丄东", " ", 5, 1, " "},       // 丄 is GBK 0x81 0x41: its second byte is the letter A
    {"B3", "考试", " ", 6, 0, " "},
    {"B4", "市区", " ", 7, 1, " "},
    {"B5", "城市", " ", 8, 0, nullptr},
};
constexpr const char* kStamp = "20260105-08:09:10";

struct ClientStatement {
  const char* verb;  // "ExecuteSQL", "Delete" or "Select"
  const char* sql;
  // ExecuteSQL and Delete: "Y" or "N". Select: its rows in order, each its DistCode and,
  // when the row's Memo is not blank, "=" and the Memo.
  const char* answer;
  // How the table differs from kRows afterwards: "-A1" (the row is gone), "A1:9:0" (its
  // Grade and EndFlag now, and ":" with its Memo when that is not blank); "": unchanged.
  const char* after;
};

// Statements in UTF-8, sent in GBK. More rows may join; each starts from kRows.
const ClientStatement kStatements[] = {
    // LIKE over GBK texts: a double-byte character is one character, never a letter.
    {"Delete", "delete * from DistrictCode where DistName like \"*a\"", "Y", "-A1"},
    {"Select", "select DistCode from DistrictCode where DistName like \"*乤\"", "B1", ""},
    {"ExecuteSQL", "update DistrictCode set Grade = 0 where DistName like \"乤东\"", "Y", ""},
    {"Select", "select DistCode from DistrictCode where DistName like '%试'", "B3", ""},
    {"Select", "select DistCode from DistrictCode where DistName like \"?东\" or DistName like \"中?乤\" order by DistCode",
     "B1 B2", ""},
    {"ExecuteSQL", "update DistrictCode set Grade = 0 where DistName like \"??\" and DistName not like \"*东\"", "Y",
     "B3:0:0 B4:0:1 B5:0:0"},
    // Only single-byte letters match without regard to case; ? is one character; a
    // backslash is a character; % and _ are the wildcards they are in SQL.
    {"Select", "select DistCode from DistrictCode where DistName like \"alpha*\" order by DistCode", "A1 A2", ""},
    {"Select", "select DistCode from DistrictCode where DistCode like \"a?\" order by DistCode", "A1 A2 A3", ""},
    {"Select", "select DistCode from DistrictCode where PostCode like \"C:\\d*\"", "A1", ""},
    {"Select", "select DistCode from DistrictCode where PostCode like \"100%\" order by DistCode", "A3 B1", ""},
    {"Select", "select DistCode from DistrictCode where DistName like \"a!_b\" escape \"!\"", "A3", ""},
    // A relative date beyond the calendar's reach: its first or last date.
    {"Select",
     "select DistCode from DistrictCode where updatetime < \"QX推前-2147483648天\" and DistCode like \"A*\" "
     "order by DistCode",
     "A1 A2 A3", ""},
    {"ExecuteSQL", "update DistrictCode set Grade = 0 where updatetime < \"QX推后-2147483648天\"", "Y", ""},
    // An always-true 1 keeps what the statement means.
    {"ExecuteSQL", "update DistrictCode set Grade = 9 where 1 or DistCode = \"A1\"", "Y",
     "A1:9:1 A2:9:0 A3:9:1 B1:9:0 B2:9:1 B3:9:0 B4:9:1 B5:9:0"},
    {"ExecuteSQL", "update DistrictCode set Grade = 9 where 1 and DistCode = \"A1\"", "Y", "A1:9:1"},
    {"Select", "select DistCode from DistrictCode where 1 and DistCode like \"B*\" order by DistCode",
     "B1 B2 B3 B4 B5", ""},
    // TRUE and FALSE are values as whole words only; a Chinese alias stays itself.
    {"Select",
     "select DistCode, DistName as TrueName from DistrictCode where EndFlag = true and DistCode like \"A*\" "
     "order by DistCode",
     "A1 A3", ""},
    {"ExecuteSQL", "update DistrictCode set EndFlag = false, Memo = \"TRUE\" where DistCode = \"A1\"", "Y",
     "A1:1:0:TRUE"},
    {"Select", "select DistCode, DistName as 乤 from DistrictCode where DistCode = \"B1\" order by [乤]", "B1", ""},
    // The functions of the dialect; texts count their GBK bytes.
    {"Select", "select DistCode, Len(DistName) as Memo from DistrictCode where DistCode in (\"A1\", \"B1\") order by 1",
     "A1=5 B1=6", ""},
    {"Select", "select DistCode, Mid(DistName, 3, 2) as Memo from DistrictCode where DistCode = \"B1\"", "B1=文", ""},
    // A column's trailing blanks count in its length, though not in comparisons.
    {"Select",
     "select DistCode, Len(PostCode) || '/' || Len(Left(PostCode, 1)) as Memo from DistrictCode where DistCode = \"B2\"",
     "B2=1/1", ""},
    {"Select",
     "select DistCode, Left(DistName, 4) || '/' || Right(DistName, 2) || '/' || Mid(DistName, 3) as Memo "
     "from DistrictCode where DistCode = \"B1\"",
     "B1=中文/乤/文乤", ""},
    {"Select", "select DistCode, Nz(Memo, \"none\") as Memo from DistrictCode where DistCode = \"B5\"", "B5=none", ""},
    {"Select", "select DistCode, Val(PostCode) * 2 as Memo from DistrictCode where DistCode = \"A3\"", "A3=200", ""},
    {"Select", "select DistCode, Format(Grade * 0.125, \"0.00\") as Memo from DistrictCode where DistCode = \"A3\"",
     "A3=0.38", ""},
    {"Select",
     "select DistCode, Format(updatetime, \"yyyy/mm/dd hh:nn\") as Memo from DistrictCode where DistCode = \"A1\"",
     "A1=2026/01/05 08:09", ""},
    {"Select",
     "select DistCode from DistrictCode where Len(Now()) = 19 and Now() like \"????" "-??" "-?? ??:??:??\" and "
     "Date() like \"????" "-??" "-??\" and DistCode = \"A1\"",
     "A1", ""},
    // A yes/no column as a whole condition.
    {"Select", "select DistCode from DistrictCode where EndFlag and DistCode like \"B*\" order by DistCode", "B2 B4",
     ""},
    {"ExecuteSQL", "update DistrictCode set Grade = 0 where not EndFlag and Grade between 1 and 4", "Y",
     "A2:0:0 B1:0:0"},
    {"Delete", "delete from DistrictCode where EndFlag and Grade > 4", "Y", "-B2 -B4"},
    // A statement the database refuses: "N" on both, nothing changed, the connection goes on.
    {"ExecuteSQL", "update NoSuchTable set Grade = 1", "N", ""},
};

std::string Gbk(const std::string& utf8) { return plat::Utf8ToGbk(utf8); }

bool Blank(const std::string& text) { return text.find_first_not_of(' ') == std::string::npos; }

// A row as the expectations write it: "CODE:grade:flag" and ":memo" when it has one.
std::string Render(const std::string& code, long grade, long flag, const std::string& memo) {
  std::string out = code + ":" + std::to_string(grade) + ":" + std::to_string(flag);
  if (!Blank(memo)) out += ":" + memo;
  return out;
}

class ClientSql : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    std::string why;
    if (!engine_.Prepare(GetParam(), &why)) GTEST_SKIP() << why;
    ASSERT_TRUE(engine_.Start()) << engine_.server().Output();
    admin_ = testsupport::LoggedIn(engine_.port(), testsupport::AdminLogin());
    direct_ = engine_.Direct();
  }

  // The table holds kRows only.
  void Seed() {
    plat::db::Transaction transaction(*direct_);
    direct_->ExecuteBound("DELETE FROM DistrictCode", {});
    for (const Row& r : kRows) {
      direct_->ExecuteBound(
          "INSERT INTO DistrictCode (DistCode, CompCode, DistName, PostCode, PhoneCode, Grade, EndFlag, Memo, "
          "updatetime) VALUES (?, '001', ?, ?, ' ', ?, ?, ?, ?)",
          {Value::Text(r.code), Value::Text(Gbk(r.name)), Value::Text(r.post), Value::Long(r.grade),
           Value::Long(r.flag), r.memo ? Value::Text(r.memo) : Value(), Value::Text(kStamp)});
    }
    transaction.Commit();
  }

  // The rows of the table, by code.
  std::map<std::string, std::string> Table() {
    std::map<std::string, std::string> out;
    auto rs = direct_->QueryBound("SELECT DistCode, Grade, EndFlag, Memo FROM DistrictCode", {},
                                  RecordsetType::ForwardOnly);
    for (; !rs->IsEOF(); rs->MoveNext()) {
      const std::string code = rs->GetValue(0).AsText();
      out[code] = Render(code, rs->GetValue(1).AsLong(), rs->GetValue(2).AsLong(), rs->GetValue(3).AsText());
    }
    return out;
  }

  // kRows with the changes that `after` names.
  static std::map<std::string, std::string> Expected(const std::string& after) {
    std::map<std::string, std::string> out;
    for (const Row& r : kRows) out[r.code] = Render(r.code, r.grade, r.flag, r.memo ? r.memo : "");
    std::istringstream changes(Gbk(after));
    for (std::string change; changes >> change;) {
      if (change[0] == '-') {
        out.erase(change.substr(1));
      } else {
        out[change.substr(0, change.find(':'))] = change;
      }
    }
    return out;
  }

  // The answer of an "ExecuteSQL" or "Delete".
  std::string Execute(const ClientStatement& s) {
    const bool del = std::string(s.verb) == "Delete";
    CMessageRecord reply;
    EXPECT_TRUE(admin_->Request(ParameterRequest(del ? "D1" : "E1", s.verb, Gbk(s.sql), "", ""), reply));
    EXPECT_EQ(reply.msgcode, del ? "D2" : "E2");
    return reply.dest;
  }

  // The rows of a "Select" (which is never answered itself), read by its cursor.
  std::string Select(const ClientStatement& s) {
    EXPECT_TRUE(admin_->SendMessage(ParameterRequest("S1", "Select", "DistrictCode", Gbk(s.sql), "7"), 'X'));
    std::string rows;
    for (int n = 0; n < 100; ++n) {
      CMessageRecord reply;
      EXPECT_TRUE(admin_->Request(ParameterRequest("S1", "Next", "", "", "10007"), reply));
      if (reply.dest != "Y") break;
      CDistrictCodeRecord r;
      r.FromText(reply);
      if (!rows.empty()) rows += " ";
      rows += r.DistCode;
      if (!Blank(r.Memo)) rows += "=" + r.Memo;
    }
    return rows;
  }

  testsupport::EngineServer engine_;
  std::unique_ptr<SessionClient> admin_;
  std::unique_ptr<plat::db::Database> direct_;
};

INSTANTIATE_TEST_SUITE_P(Engines, ClientSql, ::testing::Values(Kind::Sqlite, Kind::Postgres),
                         [](const auto& info) { return std::string(testdb::KindName(info.param)); });

TEST_P(ClientSql, StatementsAnswerAsTheDialectMeans) {
  for (const ClientStatement& s : kStatements) {
    SCOPED_TRACE(std::string(s.verb) + ": " + s.sql);
    Seed();
    const std::string answer = std::string(s.verb) == "Select" ? Select(s) : Execute(s);
    EXPECT_EQ(answer, Gbk(s.answer));
    EXPECT_EQ(Table(), Expected(s.after));
  }
}

// On PostgreSQL what a client's statement holds inside dollar quotes and comments reaches
// the database as written, through the clients' dialect and the dialect step alike; around
// them both hold.
TEST_P(ClientSql, DollarQuotedTextReachesPostgresAsWritten) {
  if (GetParam() != Kind::Postgres) GTEST_SKIP() << "dollar quotes are PostgreSQL's";
  Seed();
  const ClientStatement s{"ExecuteSQL",
                          "update DistrictCode set Memo = $q$ [x] true * Now() 'a' $q$ /* [y] true */, "
                          "EndFlag = true where DistCode = \"A2\" -- [z] true",
                          "Y", "A2:2:1: [x] true * Now() 'a' "};
  EXPECT_EQ(Execute(s), s.answer);
  const std::map<std::string, std::string> table = Table();
  ASSERT_EQ(table.count("A2"), 1u);
  EXPECT_EQ(table.at("A2"), s.after);
}

// What the database itself answers to `select (<expression>)::text`, on a plain connection
// of libpq to the suite's cluster that nothing of the server's rewrites; "ERROR" when it
// refuses the text.
std::string DatabaseAnswer(const std::string& expression) {
  auto env = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v ? v : "");
  };
  const char* keys[] = {"host", "port", "dbname", "user", "password", nullptr};
  const std::string values[] = {"127.0.0.1", env("LEDGER_TEST_PG_PORT"), "postgres", env("LEDGER_TEST_PG_UID"),
                                env("LEDGER_TEST_PG_PWD")};
  const char* vals[] = {values[0].c_str(), values[1].c_str(), values[2].c_str(), values[3].c_str(),
                        values[4].c_str(), nullptr};
  std::unique_ptr<PGconn, void (*)(PGconn*)> conn(PQconnectdbParams(keys, vals, 0), PQfinish);
  if (PQstatus(conn.get()) != CONNECTION_OK) return std::string("no connection: ") + PQerrorMessage(conn.get());
  std::unique_ptr<PGresult, void (*)(PGresult*)> r(PQexec(conn.get(), ("select (" + expression + ")::text").c_str()),
                                                    PQclear);
  if (PQresultStatus(r.get()) != PGRES_TUPLES_OK || PQntuples(r.get()) != 1) return "ERROR";
  return PQgetvalue(r.get(), 0, 0);
}

// Array literals and subscripts in a client's statement reach PostgreSQL as it reads them: a
// "[" after ARRAY, after a "[" or between the arrays of an array, or after an expression,
// is the database's; the same texts answer through a client's Select as the database
// answers them itself.
TEST_P(ClientSql, ArrayTextsAnswerAsTheDatabaseReadsThem) {
  if (GetParam() != Kind::Postgres) GTEST_SKIP() << "arrays are PostgreSQL's";
  static const char* const kExpressions[] = {
      "(ARRAY[[1,2],[3,4]])[2][1]",
      "ARRAY[[1,2],[3,4]]",
      "ARRAY[ [1, 2] , [3, 4] ]",
      "ARRAY[ARRAY[1,2],ARRAY[3,4]]",
      "(ARRAY[1,2,3])[2]",
      "(ARRAY[[[1,2]],[[3,4]]])[2][1][2]",
      "array_length(ARRAY[[1,2,3],[4,5,6]], 2)",
      "(ARRAY[[1,2],[3,4]])[1:2][2]",
      "('{{1,2},{3,4}}'::int[])[2][2]",
      "ARRAY[[]]::int[]",
      "ARRAY[(ARRAY[5,6])[2], (ARRAY[[7]])[1][1]]",
      "ARRAY[[length('a]b')],[2]]",
  };
  Seed();
  for (const char* expression : kExpressions) {
    SCOPED_TRACE(expression);
    const std::string answer = DatabaseAnswer(expression);
    ASSERT_NE(answer, "ERROR");
    const std::string sql =
        std::string("select DistCode, (") + expression + ")::text as Memo from DistrictCode where DistCode = 'A1'";
    EXPECT_EQ(Select(ClientStatement{"Select", sql.c_str(), nullptr, nullptr}), "A1=" + answer);
  }
}

}  // namespace
