#include "message/sql_rewrite.h"

#include <gtest/gtest.h>

#include <limits>

#include "message/text_utils.h"
#include "platform/text.h"

namespace {

struct OdbcCase {
  const char* jet;
  const char* odbc;
};

class ToOdbcSqlTest : public ::testing::TestWithParam<OdbcCase> {};

TEST_P(ToOdbcSqlTest, Rewrites) {
  EXPECT_EQ(ToOdbcSql(GetParam().jet), GetParam().odbc);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToOdbcSqlTest,
    ::testing::Values(
        // The worked examples.
        OdbcCase{"select * from Inventory where InvName like \"AB*\" and EndFlag = true",
                 "SELECT * FROM INVENTORY WHERE INVNAME LIKE 'AB%' AND ENDFLAG = 1"},
        OdbcCase{"delete * from SaleOrders where SOCode = \"X1\"",
                 "DELETE  FROM SALEORDERS WHERE SOCODE = 'X1'"},
        OdbcCase{"select * from Customer where 1 and CompCode = \"001\" order by CusCode",
                 "SELECT * FROM CUSTOMER WHERE  COMPCODE = '001' ORDER BY CUSCODE"},
        OdbcCase{"select * from Customer where 1 order by CusCode",
                 "SELECT * FROM CUSTOMER  ORDER BY CUSCODE"},
        OdbcCase{"select * from Person where Memo = 'Mixed Case'",
                 "SELECT * FROM PERSON WHERE MEMO = 'Mixed Case'"},
        OdbcCase{"update T set Flag = false where Name = \"O'Brien\"",
                 "UPDATE T SET FLAG = 0 WHERE NAME = 'O''Brien'"},
        OdbcCase{"select * from T where A = \"say \"\"hi\"\"\"",
                 "SELECT * FROM T WHERE A = 'say \"hi\"'"},
        // Edge cases.
        OdbcCase{"select a, b from t order by a", "SELECT A, B FROM T ORDER BY A"},
        OdbcCase{"select * from t where 1", "SELECT * FROM T WHERE 1"},
        OdbcCase{"select * from t where a + 1 > 2 and b = 3 where 1 and c = 1",
                 "SELECT * FROM T WHERE A + 1 > 2 AND B = 3 WHERE 1 AND C = 1"},
        OdbcCase{"select * from t where 1 = 1 and a = 2", "SELECT * FROM T WHERE 1 = 1 AND A = 2"},
        OdbcCase{"select * from t where 1 <> 0", "SELECT * FROM T WHERE 1 <> 0"},
        // An always-true 1 goes only where the statement means the same without it.
        OdbcCase{"select * from t where 1 or a = 2", "SELECT * FROM T WHERE 1 OR A = 2"},
        OdbcCase{"select * from t where 1 andover = 2", "SELECT * FROM T WHERE 1 ANDOVER = 2"},
        // A "$" after a word goes on it, as both engines read it: "and$$x" is a name, not
        // AND and a dollar quote.
        OdbcCase{"select * from t where 1 and$$x = 2", "SELECT * FROM T WHERE 1 AND$$X = 2"},
        OdbcCase{"select * from t where 1 is not null", "SELECT * FROM T WHERE 1 IS NOT NULL"},
        OdbcCase{"select * from t where 1 in (1, 2)", "SELECT * FROM T WHERE 1 IN (1, 2)"},
        OdbcCase{"select * from t somewhere 1 and a = 2", "SELECT * FROM T SOMEWHERE 1 AND A = 2"},
        OdbcCase{"select * from (select * from t where 1 ) x", "SELECT * FROM (SELECT * FROM T  ) X"},
        OdbcCase{"select a from t where 1 group by a", "SELECT A FROM T  GROUP BY A"},
        OdbcCase{"* from t where a like 'x*'", "* FROM T WHERE A LIKE 'x*'"},
        OdbcCase{"select count(*) from t where a like '*DOC*'",
                 "SELECT COUNT(*) FROM T WHERE A LIKE '%DOC%'"},
        OdbcCase{"select * from t where a not like \"*a*b?\"",
                 "SELECT * FROM T WHERE A NOT LIKE '%a%b_'"},
        OdbcCase{"select a ? b from t where a like \"?\" and b = '?'",
                 "SELECT A ? B FROM T WHERE A LIKE '_' AND B = '?'"},
        OdbcCase{"select * from t where a like\t'A*'", "SELECT * FROM T WHERE A LIKE\t'A%'"},
        OdbcCase{"select * from t where a = '*'", "SELECT * FROM T WHERE A = '*'"},
        OdbcCase{"select * from t where a = 'A*' and b unlike 'B*'",
                 "SELECT * FROM T WHERE A = 'A*' AND B UNLIKE 'B*'"},
        OdbcCase{"insert into t values ('IT IS TRUE', ' FALSE', '=TRUE')",
                 "INSERT INTO T VALUES ('IT IS TRUE', ' FALSE', '=TRUE')"},
        OdbcCase{"update t set a=true, b=false, c = 'x'",
                 "UPDATE T SET A=1, B=0, C = 'x'"},
        // Only the whole words are values.
        OdbcCase{"select a as TrueName, b as falsely from t where c = true",
                 "SELECT A AS TRUENAME, B AS FALSELY FROM T WHERE C = 1"},
        OdbcCase{"update t set a =true_1, b= false", "UPDATE T SET A =TRUE_1, B= 0"},
        // Upper case touches single-byte letters only, never the second byte of a GBK
        // character (\x81 \x61 is one character, not a byte and the letter a).
        OdbcCase{"select a as \x81" "a, b from t where c = '\x81" "a'",
                 "SELECT A AS \x81" "a, B FROM T WHERE C = '\x81" "a'"},
        OdbcCase{"select [\x81" "a b] from t where c = '\x81" "a b", "SELECT [\x81" "a B] FROM T WHERE C = '\x81" "a B"},
        OdbcCase{"select * from t where a = 'x WHERE 1 AND y' and b = 1",
                 "SELECT * FROM T WHERE A = 'x WHERE 1 AND y' AND B = 1"},
        OdbcCase{"select * from t where a = 'open", "SELECT * FROM T WHERE A = 'OPEN"},
        OdbcCase{"select * from t where a = \"open", "SELECT * FROM T WHERE A = 'OPEN"},
        OdbcCase{"select * from t where a = 'it''s' and b = \"\"",
                 "SELECT * FROM T WHERE A = 'it''s' AND B = ''"},
        // A quote in a bracketed name or in a comment opens no literal.
        OdbcCase{"select [it's] from t where a = \"x\"", "SELECT [IT'S] FROM T WHERE A = 'x'"},
        OdbcCase{"select * from t -- it's\nwhere a = \"x\" and b like \"a*\"",
                 "SELECT * FROM T -- IT'S\nWHERE A = 'x' AND B LIKE 'a%'"}));

// For a PostgreSQL data source the text is read as PostgreSQL reads it: dollar quotes, E''
// literals and comments stay as written; the rules hold elsewhere as before.
class ToOdbcSqlForPostgresTest : public ::testing::TestWithParam<OdbcCase> {};

TEST_P(ToOdbcSqlForPostgresTest, Rewrites) { EXPECT_EQ(ToOdbcSql(GetParam().jet, true), GetParam().odbc); }

INSTANTIATE_TEST_SUITE_P(
    Cases, ToOdbcSqlForPostgresTest,
    ::testing::Values(
        OdbcCase{"select * from Inventory where InvName like \"AB*\" and EndFlag = true",
                 "SELECT * FROM INVENTORY WHERE INVNAME LIKE 'AB%' AND ENDFLAG = 1"},
        OdbcCase{"delete * from t where 1 and a = \"x\"", "DELETE  FROM T WHERE  A = 'x'"},
        OdbcCase{"select $$ [x] true * ? $$ as d, $q$ Now() $q$ from t where a like $$a*$$",
                 "SELECT $$ [x] true * ? $$ AS D, $q$ Now() $q$ FROM T WHERE A LIKE $$a*$$"},
        OdbcCase{"select e'it\\'s true', 1 /* a /* true */ where 1 */ from t -- true\r, true",
                 "SELECT E'it\\'s true', 1 /* a /* true */ where 1 */ FROM T -- true\r, 1"},
        OdbcCase{"select [it's], x[1] from t where a = \"x\"", "SELECT [IT'S], X[1] FROM T WHERE A = 'x'"},
        // A dollar quote that is not closed runs to the end as written.
        OdbcCase{"select $$it's * true", "SELECT $$it's * true"},
        // A dollar quote's closing "$" is no part of the word after it; a "$" after a word is.
        OdbcCase{"select $$a$$where 1 and b = 2", "SELECT $$a$$WHERE  B = 2"},
        OdbcCase{"select * from t where 1 and$$x = 2", "SELECT * FROM T WHERE 1 AND$$X = 2"},
        // FALSE stays where what follows it is read otherwise after a number.
        OdbcCase{"select a = false[1], $$x$$ from t", "SELECT A = FALSE[1], $$x$$ FROM T"},
        OdbcCase{"select a = false.b[1], $$x$$ from t", "SELECT A = FALSE.B[1], $$x$$ FROM T"},
        OdbcCase{"select (a = true), b = false, c = true; d = false", "SELECT (A = 1), B = 0, C = 1; D = 0"}));

std::string Gbk(const char* utf8) { return plat::Utf8ToGbk(utf8); }

TEST(ExpandDateMacros, LeavesTextWithoutMacros) {
  EXPECT_EQ(ExpandDateMacros("select * from t where d > \"2026-01-01\""),
            "select * from t where d > \"2026-01-01\"");
}

TEST(ExpandDateMacros, ExpandsBothKindsInEitherOrder) {
  std::string back7 = AddDaysApprox(TodayDashed(), -7);
  std::string ahead120 = AddDaysApprox(TodayDashed(), 120);
  EXPECT_EQ(ExpandDateMacros(Gbk("d >= \"QX推前7天\" and d <= \"QX推后120天\"")),
            "d >= \"" + back7 + "\" and d <= \"" + ahead120 + "\"");
  EXPECT_EQ(ExpandDateMacros(Gbk("d <= \"QX推后120天\" and d >= \"QX推前7天\"")),
            "d <= \"" + ahead120 + "\" and d >= \"" + back7 + "\"");
}

TEST(ExpandDateMacros, ExpandsOnlyTheFirstOfEachKind) {
  std::string back1 = AddDaysApprox(TodayDashed(), -1);
  EXPECT_EQ(ExpandDateMacros(Gbk("a = \"QX推前1天\" or b = \"QX推前2天\"")),
            "a = \"" + back1 + Gbk("\" or b = \"QX推前2天\""));
}

TEST(ExpandDateMacros, ZeroOrNoNumberIsToday) {
  EXPECT_EQ(ExpandDateMacros(Gbk("d = \"QX推前0天\"")), "d = \"" + TodayDashed() + "\"");
  EXPECT_EQ(ExpandDateMacros(Gbk("d = \"QX推后abc天\"")), "d = \"" + TodayDashed() + "\"");
}

TEST(ExpandDateMacros, UnclosedMacroStopsBoth) {
  std::string text = Gbk("a = \"QX推后5天\" and b = \"QX推前3");
  EXPECT_EQ(ExpandDateMacros(text), text);
  std::string empty = Gbk("a = \"QX推前天\" and b = \"QX推后5天\"");
  EXPECT_EQ(ExpandDateMacros(empty), empty);
}

// The days a number beyond the calendar's reach names: the first or last date it writes.
TEST(ExpandDateMacros, NumbersBeyondTheCalendarGiveItsFirstOrLastDate) {
  const int most = std::numeric_limits<int>::max(), least = std::numeric_limits<int>::min();
  struct Case {
    const char* macro;
    int days;
  } cases[] = {
      {"d < \"QX推前-2147483648天\"", most},
      {"d < \"QX推前-99999999999天\"", most},
      {"d < \"QX推后-2147483648天\"", least},
      {"d < \"QX推前2147483647天\"", -most},
      {"d < \"QX推后2147483647天\"", most},
      {"d < \"QX推后99999999999天\"", most},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.macro);
    // A midnight between the two readings of the day gives the day after.
    const std::string before = "d < \"" + AddDaysApprox(TodayDashed(), c.days) + "\"";
    const std::string out = ExpandDateMacros(Gbk(c.macro));
    const std::string after = "d < \"" + AddDaysApprox(TodayDashed(), c.days) + "\"";
    EXPECT_TRUE(out == before || out == after) << out;
  }
}

TEST(ExpandDateMacros, MacroAtTheFirstByteIsNotFound) {
  std::string text = Gbk("\"QX推前3天\"");
  EXPECT_EQ(ExpandDateMacros(text), text);
}

}  // namespace
