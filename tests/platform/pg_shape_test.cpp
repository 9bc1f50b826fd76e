// The PostgreSQL engine's shaping of texts, without a database: the parameter markers and
// ODBC escapes of a statement's text, the texts of values by their types, the texts of
// failures, and libpq's keywords read from an ODBC connect text.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/db/db.h"
#include "platform/db/postgres/pg_db.h"
#include "platform/db/postgres/pg_shape.h"

namespace {

namespace pg = plat::db::pg;
using plat::db::DbError;
using pg::Params;

// ---------------------------------------------------------------------------------------
// Parameter markers.

struct MarkerCase {
  const char* sql;
  const char* numbered;
  int markers;
};

// A ? is a marker only outside literals, quoted names, comments and dollar-quoted texts, as
// PostgreSQL reads them.
const std::vector<MarkerCase> kMarkerCases = {
    {"SELECT 1", "SELECT 1", 0},
    {"SELECT ?", "SELECT $1", 1},
    {"SELECT ?, ?, ?", "SELECT $1, $2, $3", 3},
    {"UPDATE t SET a = ?::int, b=? WHERE k IN (?,?)", "UPDATE t SET a = $1::int, b=$2 WHERE k IN ($3,$4)", 4},
    {"SELECT ??", "SELECT $1$2", 2},
    {"SELECT '?', 'it''s ?', ?", "SELECT '?', 'it''s ?', $1", 1},
    {"SELECT \"a?\", \"b\"\"?\" FROM t WHERE c = ?", "SELECT \"a?\", \"b\"\"?\" FROM t WHERE c = $1", 1},
    {"SELECT ? -- ?\n, ?", "SELECT $1 -- ?\n, $2", 2},
    // A -- comment ends at a carriage return too.
    {"SELECT 1 -- ?\r, ?", "SELECT 1 -- ?\r, $1", 1},
    {"SELECT /* ? */ ?", "SELECT /* ? */ $1", 1},
    // Block comments nest: the first */ does not end the outer one.
    {"SELECT /* a /* ? */ ? */ ?", "SELECT /* a /* ? */ ? */ $1", 1},
    {"SELECT $$?$$, $tag$ ? $tag$, ?", "SELECT $$?$$, $tag$ ? $tag$, $1", 1},
    {"SELECT $a$ $b$ ? $b$ $a$, ?", "SELECT $a$ $b$ ? $b$ $a$, $1", 1},
    // In E'...' a backslash takes the quote after it; in a standard literal it does not.
    {"SELECT E'\\'?', ?", "SELECT E'\\'?', $1", 1},
    {"SELECT '\\' , ?", "SELECT '\\' , $1", 1},
    // A literal continued on a later line is one literal, each further run read as the
    // first: here as E'...' again, so that the backslash keeps the quote inside.
    {"SELECT E'\\\\'\n'\\'?'", "SELECT E'\\\\'\n'\\'?'", 0},
    // Brackets quote nothing on PostgreSQL.
    {"SELECT [?]", "SELECT [$1]", 1},
    // What is left unclosed runs to the end of the text.
    {"SELECT ?, '?", "SELECT $1, '?", 1},
    {"SELECT ?, /* ?", "SELECT $1, /* ?", 1},
    {"SELECT ?, $$ ?", "SELECT $1, $$ ?", 1},
    // A question mark operator is a marker all the same, as the driver took it.
    {"SELECT '{}'::jsonb ? 'a'", "SELECT '{}'::jsonb $1 'a'", 1},
};

TEST(PgMarkers, AreNumberedInOrderOutsideLiteralsNamesAndComments) {
  for (const MarkerCase& c : kMarkerCases) {
    SCOPED_TRACE(c.sql);
    int markers = -1;
    EXPECT_EQ(pg::NumberedMarkers(c.sql, markers), c.numbered);
    EXPECT_EQ(markers, c.markers);
    EXPECT_EQ(pg::HasMarkers(c.sql), c.markers > 0);
  }
}

TEST(PgMarkers, ACountLeftFromAnEarlierTextIsReset) {
  int markers = 5;
  EXPECT_EQ(pg::NumberedMarkers("SELECT 1", markers), "SELECT 1");
  EXPECT_EQ(markers, 0);
  markers = 5;
  EXPECT_EQ(pg::NumberedMarkers("SELECT '?'", markers), "SELECT '?'");
  EXPECT_EQ(markers, 0);
}

TEST(PgMarkers, FewerValuesThanMarkersAreRefusedAsTheDriverRefusedThem) {
  struct Case {
    int given, markers;
    std::string text;
  };
  const std::vector<Case> cases = {
      {0, 1, pg::kMarkersWithoutParameters},
      {0, 3, pg::kMarkersWithoutParameters},
      {1, 2, "[07002] The # of IPD parameters 1 < 2 the # of parameter markers"},
      {9, 12, "[07002] The # of IPD parameters 9 < 12 the # of parameter markers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.given) + " of " + std::to_string(c.markers));
    EXPECT_EQ(pg::TooFewParameters(c.given, c.markers), c.text);
  }
}

// ---------------------------------------------------------------------------------------
// ODBC escapes.

struct EscapeCase {
  const char* sql;
  const char* postgres;
};

void ExpectConverted(const std::vector<EscapeCase>& cases) {
  for (const EscapeCase& c : cases) {
    SCOPED_TRACE(c.sql);
    try {
      EXPECT_EQ(pg::WithoutEscapes(c.sql), c.postgres);
    } catch (const DbError& e) {
      ADD_FAILURE() << "raised " << e.what();
    }
  }
}

TEST(PgEscapes, DateAndTimeLiteralsAreTyped) {
  ExpectConverted({
      {"SELECT {d '2024-01-02'}", "SELECT '2024-01-02'::date"},
      {"SELECT {t '13:14:15'}", "SELECT '13:14:15'::time"},
      {"SELECT {ts '2024-01-02 13:14:15.5'}", "SELECT '2024-01-02 13:14:15.5'::timestamp"},
      {"SELECT {D '2024-01-02'}, { ts '2024-01-02 03:04:05' }, {ts'2024-01-02 03:04:05'}",
       "SELECT '2024-01-02'::date, '2024-01-02 03:04:05'::timestamp, '2024-01-02 03:04:05'::timestamp"},
      {"SELECT {d '2024-01-02'} + 1", "SELECT '2024-01-02'::date + 1"},
      // Braces and doubled quotes inside the literal do not end the escape.
      {"SELECT {d '}'}, {t '{'}", "SELECT '}'::date, '{'::time"},
      {"SELECT {d 'it''s'}", "SELECT 'it''s'::date"},
      // Anything but one literal after the letter leaves the braces as written.
      {"SELECT {d 2024}", "SELECT {d 2024}"},
      {"SELECT {d '2024-01-02' x}", "SELECT {d '2024-01-02' x}"},
      {"SELECT {d}", "SELECT {d}"},
  });
}

TEST(PgEscapes, JoinsLikeEscapesAndCallsLoseTheirBraces) {
  ExpectConverted({
      {"SELECT a.k FROM {oj a LEFT OUTER JOIN b ON a.k = b.k} ORDER BY 1",
       "SELECT a.k FROM a LEFT OUTER JOIN b ON a.k = b.k ORDER BY 1"},
      // An escape inside another is converted with it, the outer one closing at its own brace.
      {"SELECT * FROM {oj a LEFT JOIN b ON b.d = {d '2024-01-02'}} WHERE 1 = 1",
       "SELECT * FROM a LEFT JOIN b ON b.d = '2024-01-02'::date WHERE 1 = 1"},
      {"SELECT k FROM t WHERE k LIKE 'a!_b' {escape '!'}", "SELECT k FROM t WHERE k LIKE 'a!_b' escape '!'"},
      {"SELECT k FROM t WHERE k LIKE 'a\\_%' { ESCAPE '\\' }", "SELECT k FROM t WHERE k LIKE 'a\\_%' escape '\\'"},
      {"{call upper('abc')}", "SELECT * FROM upper('abc')"},
      {"{call p({d '2024-01-02'}, '}')}", "SELECT * FROM p('2024-01-02'::date, '}')"},
  });
}

TEST(PgEscapes, CallsAreQueriesOfTheProceduresRows) {
  ExpectConverted({
      // A name without a list is called without arguments.
      {"{ CALL refresh }", "SELECT * FROM refresh()"},
      {"{call s.two} AS x", "SELECT * FROM s.two() AS x"},
      {"{call \"Two\"}", "SELECT * FROM \"Two\"()"},
      // Where the statement does not begin with it, a subquery.
      {"SELECT {call two} AS v", "SELECT (SELECT * FROM two()) AS v"},
      {"SELECT 1 FROM {call sets(1)} s", "SELECT 1 FROM (SELECT * FROM sets(1)) s"},
      {"SELECT 1; /* c */ {call two}", "SELECT 1; /* c */ SELECT * FROM two()"},
      // The value it returns: the call's rows.
      {"{?= call abs(-5)}", "SELECT * FROM abs(-5)"},
      {"{ ? = CALL two }", "SELECT * FROM two()"},
      {"SELECT 1 WHERE 2 = {?=call two}", "SELECT 1 WHERE 2 = (SELECT * FROM two())"},
      // A "?" that no call follows is no escape.
      {"SELECT {? = 1}", "SELECT {? = 1}"},
  });
  for (const char* sql : {"{call}", "{?= call }", "SELECT { call /* x */ }"}) {
    SCOPED_TRACE(sql);
    EXPECT_THROW(pg::WithoutEscapes(sql), DbError);
  }
}

TEST(PgEscapes, BracesOutsideTheStatementsTextStayAsWritten) {
  ExpectConverted({
      {"SELECT '{x 1}', '{fn ucase(1)}'", "SELECT '{x 1}', '{fn ucase(1)}'"},
      {"SELECT '{d ''2024-01-02''}'", "SELECT '{d ''2024-01-02''}'"},
      {"SELECT 1 AS \"{x}\"", "SELECT 1 AS \"{x}\""},
      {"SELECT 1 /* {x} /* {y} */ {z} */, 2 -- {t '1'}\n", "SELECT 1 /* {x} /* {y} */ {z} */, 2 -- {t '1'}\n"},
      {"SELECT $${ts '1'}$$, $q${x}$q$", "SELECT $${ts '1'}$$, $q${x}$q$"},
      {"SELECT E'\\'{x}'", "SELECT E'\\'{x}'"},
      {"SELECT '{1,2}'::int[]", "SELECT '{1,2}'::int[]"},
  });
}

TEST(PgEscapes, BracesThatNameNoWordStayAndTheEscapesInsideThemAreConverted) {
  ExpectConverted({
      {"SELECT {}", "SELECT {}"},
      {"SELECT { 1, {d '2024-01-02'} }", "SELECT { 1, '2024-01-02'::date }"},
      {"SELECT {\"fn\" x}", "SELECT {\"fn\" x}"},
      // Unclosed: the first brace stays, a whole escape after it is still converted.
      {"SELECT { {d '2024-01-02'}", "SELECT { '2024-01-02'::date"},
      {"SELECT {fn UCASE('a')", "SELECT {fn UCASE('a')"},
      {"SELECT {x", "SELECT {x"},
      // {fn ...} that is not one call of a named function.
      {"SELECT {fn}", "SELECT {fn}"},
      {"SELECT {fn NOW}", "SELECT {fn NOW}"},
      {"SELECT {fn UCASE(a) x}", "SELECT {fn UCASE(a) x}"},
  });
}

TEST(PgEscapes, ABraceBeforeAWordOfNoEscapeIsRefused) {
  const std::vector<const char*> texts = {
      "SELECT {x 1}",
      "SELECT {x}",
      "SELECT {dd '2024-01-02'}",
      "SELECT {function ucase('a')}",
      // Also inside an escape that would be converted.
      "SELECT * FROM {oj a JOIN b ON {y}}",
      "SELECT {fn UCASE({bad 'a'})}",
  };
  for (const char* sql : texts) {
    SCOPED_TRACE(sql);
    try {
      const std::string converted = pg::WithoutEscapes(sql);
      ADD_FAILURE() << "converted to " << converted;
    } catch (const DbError& e) {
      EXPECT_STREQ(e.what(), pg::kEscapeNotKnown);
    }
  }
}

TEST(PgEscapes, FunctionsOfTheSameMeaningTakeTheirArgumentsWherePostgresWantsThem) {
  ExpectConverted({
      {"SELECT {fn UCASE(name)}, {fn lcase(name)}, {FN Length('ab')}",
       "SELECT upper(name), lower(name), char_length('ab')"},
      {"SELECT { fn  lcase ( 'ABC' ) }", "SELECT lower('ABC')"},
      {"SELECT {fn SUBSTRING('abcdef', 2, 3)}", "SELECT substr('abcdef',2,3)"},
      {"SELECT {fn CHAR(65)}, {fn RAND()}", "SELECT chr(65), random()"},
      // Commas and brackets inside an argument do not split it.
      {"SELECT {fn IFNULL(f(a, b), ',')}", "SELECT coalesce(f(a, b),',')"},
      {"SELECT {fn CONCAT('a{', b)}", "SELECT concat('a{'::text, b::text)"},
      {"SELECT {fn CONCAT({fn LEFT(a, 2)}, b)}", "SELECT concat(LEFT(a, 2)::text, b::text)"},
      {"SELECT {fn UCASE({fn CONCAT('a', {fn LCASE('B')})})}", "SELECT upper(concat('a'::text, lower('B')::text))"},
      {"SELECT {fn LOCATE('b', a)}", "SELECT strpos(a,  'b')"},
      {"SELECT {fn LOCATE('b', a, 3)}", "SELECT strpos(substring(a from 3), 'b') + 3 - 1"},
      {"SELECT {fn INSERT(s, 3, 2, 'XY')}",
       "SELECT substring(s from 1 for 3 - 1) || 'XY' || substring(s from 3 + 2)"},
      {"SELECT {fn SPACE(3)}", "SELECT repeat(' ', 3)"},
  });
}

// As the driver converted to each type: a cast or the value as it is, the value bracketed.
TEST(PgEscapes, ConvertCastsItsBracketedValue) {
  ExpectConverted({
      {"SELECT {fn CONVERT('12', SQL_INTEGER)}, {fn CONVERT(1, SQL_BIT)}, {fn CONVERT(x, SQL_CHAR)}",
       "SELECT ('12')::int4, (1)::bit, (x)::varchar"},
      {"SELECT {fn CONVERT(Grade+1, SQL_VARCHAR)}, {fn CONVERT(-1, SQL_WVARCHAR)}, {fn CONVERT(a || b, SQL_WLONGVARCHAR)}",
       "SELECT (Grade+1)::varchar, (-1)::varchar, (a || b)::text"},
      {"SELECT {fn CONVERT(d, SQL_TYPE_DATE)}, {fn CONVERT(d, SQL_TYPE_TIMESTAMP)}, {fn CONVERT(f(x, y), SQL_REAL)}",
       "SELECT (d)::date, (d)::timestamp, (f(x, y))::float4"},
      // The types that the driver passed the value on for, and names of no type of ODBC's
      // (in another case too).
      {"SELECT {fn CONVERT(g, SQL_TINYINT)}, {fn CONVERT(b, SQL_VARBINARY)}, {fn CONVERT(u, SQL_GUID)}",
       "SELECT (g), (b), (u)"},
      {"SELECT {fn CONVERT(d, SQL_DATE)}, {fn CONVERT(i, SQL_INTERVAL_DAY_TO_SECOND)}", "SELECT (d), (i)"},
      {"SELECT {fn CONVERT(x, sql_varchar)}, {fn CONVERT(x, SQL_NOSUCH)}", "SELECT (x), (x)"},
      // Not two arguments: as written.
      {"SELECT {fn CONVERT(x)}", "SELECT CONVERT(x)"},
  });
}

TEST(PgEscapes, FunctionsWithoutArgumentsAreWrittenWithoutParentheses) {
  ExpectConverted({
      {"SELECT {fn CURDATE()}, {fn CURTIME( )}, {fn CURRENT_TIMESTAMP()}",
       "SELECT current_date, current_time, current_timestamp"},
      {"SELECT {fn USER()}, {fn SESSION_USER()}", "SELECT cast(current_user as text), cast(session_user as text)"},
      {"SELECT {fn LOCALTIMESTAMP()}", "SELECT localtimestamp"},
      // With an argument it is no such function and stays as written.
      {"SELECT {fn CURDATE(x)}", "SELECT CURDATE(x)"},
  });
}

TEST(PgEscapes, DateFunctionsExtractTheirFieldsAsWholeNumbers) {
  ExpectConverted({
      {"SELECT {fn YEAR(d)}, {fn dayofmonth(d)}", "SELECT cast(extract(year from d) as integer), "
                                                   "cast(extract(day from d) as integer)"},
      {"SELECT {fn DAYOFYEAR({d '2024-03-04'})}", "SELECT cast(extract(doy from '2024-03-04'::date) as integer)"},
      // ODBC counts the days of the week from 1 on Sunday, PostgreSQL's dow from 0.
      {"SELECT {fn DAYOFWEEK(d)}", "SELECT (cast(extract(dow from d) as integer) + 1)"},
      {"SELECT {fn DAYNAME(d)}", "SELECT to_char(d, 'Day')"},
      {"SELECT {fn MONTHNAME(d)}", "SELECT  to_char(d, 'Month')"},
      {"SELECT {fn EXTRACT(YEAR FROM {d '2024-03-04'})}", "SELECT extract(\"year\" FROM '2024-03-04'::date)"},
      {"SELECT {fn EXTRACT('year' FROM d)}", "SELECT EXTRACT('year' FROM d)"},
  });
}

TEST(PgEscapes, TimestampArithmeticTakesItsUnit) {
  ExpectConverted({
      {"SELECT {fn TIMESTAMPADD(SQL_TSI_DAY, 3, t)}", "SELECT (t+make_interval(days := 3))"},
      {"SELECT {fn TIMESTAMPADD(sql_tsi_month, 1, {ts '2024-01-31 10:00:00'})}",
       "SELECT ('2024-01-31 10:00:00'::timestamp+make_interval(months := 1))"},
      {"SELECT {fn TIMESTAMPADD(SQL_TSI_FRAC_SECOND, 500000, t)}",
       "SELECT (t+make_interval(secs := 500000::float8 / 1000000))"},
      {"SELECT {fn TIMESTAMPDIFF(SQL_TSI_HOUR, a, b)}",
       "SELECT cast((extract(epoch from b) - extract(epoch from a)) / (60*60) as int)"},
      {"SELECT {fn TIMESTAMPDIFF(SQL_TSI_SECOND, a, b)}",
       "SELECT cast((extract(epoch from b) - extract(epoch from a)) / 1 as int)"},
      {"SELECT {fn TIMESTAMPDIFF(SQL_TSI_FRAC_SECOND, a, b)}",
       "SELECT ((extract(epoch from b) - extract(epoch from a)) * 1000000)"},
      // Weeks, months and years between two times had no meaning for the driver.
      {"SELECT {fn TIMESTAMPDIFF(SQL_TSI_MONTH, a, b)}", "SELECT TIMESTAMPDIFF(SQL_TSI_MONTH, a, b)"},
      {"SELECT {fn TIMESTAMPADD(SQL_TSI_CENTURY, 1, t)}", "SELECT TIMESTAMPADD(SQL_TSI_CENTURY, 1, t)"},
  });
}

TEST(PgEscapes, FunctionsOfNoKnownMeaningKeepTheirNameAndConvertTheirArguments) {
  ExpectConverted({
      {"SELECT {fn md5('a')}, {fn greatest(1, 2)}", "SELECT md5('a'), greatest(1, 2)"},
      {"SELECT {fn foo ( 1 )}", "SELECT foo( 1 )"},
      {"SELECT {fn md5({fn UCASE('a')})}", "SELECT md5(upper('a'))"},
      {"SELECT {fn Foo(a, {d '2024-01-02'})}", "SELECT Foo(a, '2024-01-02'::date)"},
  });
}

TEST(PgEscapes, MarkersAreNumberedOnTheTextAsWritten) {
  // As a statement with values is prepared: the markers first, then the escapes, so that an
  // escape whose conversion moves or repeats its arguments keeps each value at its marker.
  struct Case {
    const char* sql;
    const char* numbered;
    int markers;
  };
  const std::vector<Case> cases = {
      {"SELECT {fn UCASE(?)}, {d '2024-01-02'}, '?'", "SELECT upper($1), '2024-01-02'::date, '?'", 1},
      {"SELECT * FROM {oj a LEFT JOIN b ON b.k = ?} WHERE a.k = ?",
       "SELECT * FROM a LEFT JOIN b ON b.k = $1 WHERE a.k = $2", 2},
      {"{call p(?, ?)}", "SELECT * FROM p($1, $2)", 2},
      {"SELECT {fn LOCATE(?, ?)}, ?", "SELECT strpos($2,  $1), $3", 3},
      {"SELECT {fn LOCATE(?, ?, ?)} + ?", "SELECT strpos(substring($2 from $3), $1) + $3 - 1 + $4", 4},
      // The value a call returns is none of the statement's.
      {"{?= call abs(?)}", "SELECT * FROM abs($1)", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const std::vector<pg::PreparedText> texts = pg::PreparedTexts(c.sql);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, c.numbered);
    EXPECT_EQ(texts[0].markers, c.markers);
  }
  // Each statement of several numbered from $1, as each is prepared on its own.
  const std::vector<pg::PreparedText> several = pg::PreparedTexts("INSERT INTO t VALUES (?, ?); /* ; */ UPDATE t SET a = {fn UCASE(?)};  ");
  ASSERT_EQ(several.size(), 2u);
  EXPECT_EQ(several[0].text, "INSERT INTO t VALUES ($1, $2)");
  EXPECT_EQ(several[0].markers, 2);
  EXPECT_EQ(several[1].text, " /* ; */ UPDATE t SET a = upper($1)");
  EXPECT_EQ(several[1].markers, 1);
  // A text of no statement goes as it is.
  ASSERT_EQ(pg::PreparedTexts(" -- c").size(), 1u);
  EXPECT_EQ(pg::PreparedTexts(" -- c")[0].text, " -- c");
}

// A text run without values: the driver's words differ by whether it holds one statement.
TEST(PgMarkers, ATextWithoutValuesIsRefusedInTheDriversWords) {
  const std::string one = pg::kMarkersWithoutParameters;
  const std::string several = pg::kFewerValuesThanMarkers;
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"SELECT 1", ""},
      {"SELECT '?' -- ?\n", ""},
      {"SELECT ?", one},
      {"SELECT ?::text", one},
      {"SELECT '{}'::jsonb ?| '{a}'", one},
      {"SET LOCAL statement_timeout = 5; SELECT ?", several},
      {"SELECT 1; SELECT ?;", several},
      // A call's returned value takes a value in one statement; in several the driver ran it.
      {"{?= call abs(-5)}", one},
      {"SET LOCAL statement_timeout = 5; {?= call abs(-5)}", ""},
      {"SET LOCAL statement_timeout = 5; {?= call abs(?)}", several},
      {"SELECT (1; 2); {?= call two}", ""},
  };
  for (const auto& [sql, refusal] : cases) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(pg::MarkersRefusal(sql), refusal);
    if (refusal.empty()) {
      EXPECT_NO_THROW(pg::Sendable(sql));
    } else {
      try {
        pg::Sendable(sql);
        ADD_FAILURE() << "sent";
      } catch (const DbError& e) {
        EXPECT_EQ(e.what(), refusal);
      }
    }
  }
}

// ---------------------------------------------------------------------------------------
// Values.

// PostgreSQL's built-in type oids.
constexpr Oid kBool = 16;
constexpr Oid kBytea = 17;
constexpr Oid kInt4 = 23;
constexpr Oid kText = 25;
constexpr Oid kVarchar = 1043;
constexpr Oid kDate = 1082;
constexpr Oid kTime = 1083;
constexpr Oid kTimestamp = 1114;
constexpr Oid kTimestampTz = 1184;
constexpr Oid kInterval = 1186;
constexpr Oid kTimeTz = 1266;
constexpr Oid kNumeric = 1700;
constexpr Oid kUuid = 2950;

struct ValueCase {
  Oid type;
  std::string data;  // as libpq gives it in text form
  std::string text;
};

void ExpectTexts(const std::vector<ValueCase>& cases) {
  for (const ValueCase& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type) + ": " + c.data);
    EXPECT_EQ(pg::ValueText(c.type, c.data.data(), static_cast<int>(c.data.size())), c.text);
  }
}

TEST(PgValues, BooleansAreOneAndZeroAndByteaItsHexDigits) {
  ExpectTexts({
      {kBool, "t", "1"},
      {kBool, "f", "0"},
      {kBytea, "\\x00ff10", "00ff10"},
      {kBytea, "\\xDEADbeef", "DEADbeef"},
      {kBytea, "\\x", ""},
      {kBytea, "\\x5c", "5c"},
      // Another bytea_output than hex is passed on as written.
      {kBytea, "abc\\000", "abc\\000"},
      {kUuid, "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11", "A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11"},
  });
}

TEST(PgValues, DatesAreScannedAsFarAsTheirFixedFormGoes) {
  ExpectTexts({
      {kDate, "2024-02-29", "2024-02-29"},
      {kDate, "0001-01-01", "0001-01-01"},
      {kDate, "0044-03-15 BC", "0044-03-15"},
      {kDate, "infinity", "0000-00-00"},
      {kDate, "-infinity", "0000-00-00"},
      {kDate, "12345-06-07", "1234-00-00"},
  });
}

TEST(PgValues, TimestampsTakeTheFixedFormWithoutAnOffset) {
  ExpectTexts({
      {kTimestamp, "2024-02-29 13:14:15", "2024-02-29 13:14:15"},
      {kTimestamp, "2024-02-29 13:14:15.5", "2024-02-29 13:14:15.5"},
      {kTimestamp, "2000-01-01 00:00:00.000001", "2000-01-01 00:00:00.000001"},
      {kTimestamp, "0044-03-15 12:00:00 BC", "0044-03-15 12:00:00 BC"},
      {kTimestamp, "infinity", "9999-12-31 23:59:59"},
      {kTimestamp, "-infinity", "9999-01-01 00:00:00 BC"},
      {kTimestamp, "12345-06-07 01:02:03", "0000-00-00 00:00:00"},
      {kTimestamp, "2024-02-29", "0000-00-00 00:00:00"},
      {kTimestamp, "2024-02-29 13:14:155", "0000-00-00 00:00:00"},
      {kTimestampTz, "2024-02-29 18:44:15+05:30", "2024-02-29 18:44:15"},
      {kTimestampTz, "2024-02-29 09:44:15-03:30", "2024-02-29 09:44:15"},
      {kTimestampTz, "2024-07-01 00:30:00.75+05:30", "2024-07-01 00:30:00.75"},
      {kTimestampTz, "1850-01-01 12:00:00+00:19:32", "1850-01-01 12:00:00"},
      {kTimestampTz, "0044-03-15 17:53:28+05:53:28 BC", "0044-03-15 17:53:28 BC"},
      {kTimestampTz, "infinity", "9999-12-31 23:59:59"},
  });
}

TEST(PgValues, OtherTypesAreAsPostgresWritesThem) {
  ExpectTexts({
      {kInt4, "-2147483648", "-2147483648"},
      {kNumeric, "1.500", "1.500"},
      // The forms of booleans, bytea, dates and uuids belong to those types only.
      {kText, "t", "t"},
      {kText, "\\x00", "\\x00"},
      {kVarchar, "2024-01-02 BC", "2024-01-02 BC"},
      {kText, "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11", "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},
      {kTime, "24:00:00", "24:00:00"},
      {kTimeTz, "13:14:15.25-03:30", "13:14:15.25-03:30"},
      {kInterval, "1 day 02:03:04.5", "1 day 02:03:04.5"},
      {kText, std::string("a\0b", 3), std::string("a\0b", 3)},
  });
}

TEST(PgValues, TheDataSourcesKeywordsShapeThem) {
  pg::AnswerShape minus1;
  minus1.true_is_minus1 = true;
  pg::AnswerShape lf;
  lf.lf_conversion = true;
  struct Case {
    const pg::AnswerShape& shape;
    Oid type;
    std::string data, text;
  };
  const std::vector<Case> cases = {
      {minus1, kBool, "t", "-1"},
      {minus1, kBool, "f", "0"},
      {minus1, kText, "t", "t"},
      // Each LF that follows no CR, in a value of any type.
      {lf, kText, "a\nb", "a\r\nb"},
      {lf, kText, "a\r\nb\n\n", "a\r\nb\r\n\r\n"},
      {lf, kText, "\na\r\r\nb\rc", "\r\na\r\r\nb\rc"},
      {lf, kVarchar, "\n", "\r\n"},
      {lf, kInterval, "no newline", "no newline"},
      {lf, kBool, "t", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    EXPECT_EQ(pg::ValueText(c.type, c.data.data(), static_cast<int>(c.data.size()), c.shape), c.text);
  }
}

TEST(PgValues, OnlyTheGivenLengthIsRead) {
  EXPECT_EQ(pg::ValueText(kBool, "tx", 1), "1");
  EXPECT_EQ(pg::ValueText(kText, "abcdef", 3), "abc");
  EXPECT_EQ(pg::ValueText(kTimestamp, "2024-02-29 13:14:15.5", 19), "2024-02-29 13:14:15");
  EXPECT_EQ(pg::ValueText(kText, "abc", 0), "");
  EXPECT_EQ(pg::ValueText(kText, "abc", -1), "");
}

// ---------------------------------------------------------------------------------------
// Failures.

TEST(PgFailures, AConnectionsFailureKeepsItsLinesAndLosesItsLastNewlines) {
  struct Case {
    const char* state;
    std::string message;
    const char* comment;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"08001", "could not connect\n", nullptr, "[08001] could not connect"},
      {"08001", "host a: refused\nhost b: refused\n\r\n", nullptr, "[08001] host a: refused\nhost b: refused"},
      {"HY000", "no connection", nullptr, "[HY000] no connection"},
      // The comment follows the message as it came, its newline included.
      {"08S01", "server closed the connection unexpectedly\n\tbefore or while processing the request.\n",
       pg::kLostComment,
       "[08S01] server closed the connection unexpectedly\n\tbefore or while processing the request.\n;\n"
       "The connection has been lost"},
      {"HY000", "out of memory", pg::kPreparing, "[HY000] out of memory;\nError while preparing parameters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(pg::ConnectionFailure(c.state, c.message, c.comment), c.text);
  }
}

TEST(PgFailures, AResultWithoutTheServersFieldsTellsLibpqsMessageTrimmed) {
  // A connection that libpq refuses before any socket is opened: its failure is libpq's own,
  // with no state, severity or primary message, as in a result that libpq makes itself.
  PGconn* conn = PQconnectStart("no_such_keyword=1");
  ASSERT_NE(conn, nullptr);
  std::string message = PQerrorMessage(conn);
  message.erase(message.find_last_not_of(" \t\r\n") + 1);
  ASSERT_FALSE(message.empty());
  PGresult* result = PQmakeEmptyPGresult(conn, PGRES_FATAL_ERROR);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(pg::ResultFailure(result, nullptr), "[] : " + message);
  EXPECT_EQ(pg::ResultFailure(result, pg::kExecuting), "[] : " + message + ";\nError while executing the query");
  PQclear(result);
  PQfinish(conn);
}

// ---------------------------------------------------------------------------------------
// Connect texts.

// What every connect without settings of its own ends with: no SSL, and the keepalives.
Params WithDefaults(Params params) {
  for (Params::value_type p : Params{{"sslmode", "disable"},
                                     {"keepalives_idle", "10"},
                                     {"keepalives_interval", "5"},
                                     {"keepalives_count", "3"},
                                     {"tcp_user_timeout", "25000"}}) {
    params.push_back(std::move(p));
  }
  return params;
}

struct ConnectCase {
  const char* connect;
  Params params;
};

void ExpectParams(const std::vector<ConnectCase>& cases) {
  for (const ConnectCase& c : cases) {
    SCOPED_TRACE(c.connect);
    EXPECT_EQ(pg::ConnectParams(c.connect), c.params);
  }
}

TEST(PgConnectText, TheDriversKeysGiveLibpqsKeywords) {
  ExpectParams({
      {"Server=db1;Port=5433;Database=ledger;UID=u;PWD=p",
       WithDefaults({{"host", "db1"}, {"port", "5433"}, {"dbname", "ledger"}, {"user", "u"}, {"password", "p"}})},
      {"ODBC;Servername=a,b;Port=1,2;DB=x;Username=u;Password=p",
       WithDefaults({{"host", "a,b"}, {"port", "1,2"}, {"dbname", "x"}, {"user", "u"}, {"password", "p"}})},
      // Keys in any case, blanks around keys and values, "ODBC;" in any case.
      {"odbc; server = h ;PORT= 5433 ; uid =u\t",
       WithDefaults({{"host", "h"}, {"port", "5433"}, {"user", "u"}})},
      // Empty values give no keyword, and an empty server name gives way to another.
      {"Server=;Port=;UID=;PWD=", WithDefaults({})},
      {"Servername=a;Server=", WithDefaults({{"host", "a"}})},
      {"Database=;DB=x", WithDefaults({{"dbname", "x"}})},
      {"DB=x;Database=y", WithDefaults({{"dbname", "y"}})},
      // The last of a key and its other name holds.
      {"UID=a;Username=b;PWD=x;PWD=y;Server=s1;Servername=s2",
       WithDefaults({{"host", "s2"}, {"user", "b"}, {"password", "y"}})},
      // A braced value may hold semicolons and, doubled, closing braces.
      {"PWD={p;w}}d};UID=u", WithDefaults({{"user", "u"}, {"password", "p;w}d"}})},
      {"", WithDefaults({})},
  });
}

TEST(PgConnectText, SslIsOffUnlessTheTextAsksForIt) {
  const auto only_ssl = [](const char* mode) {
    return Params{{"sslmode", mode},
                  {"keepalives_idle", "10"},
                  {"keepalives_interval", "5"},
                  {"keepalives_count", "3"},
                  {"tcp_user_timeout", "25000"}};
  };
  ExpectParams({
      {"SSLmode=require", only_ssl("require")},
      {"sslmode=verify-full", only_ssl("verify-full")},
      {"CA=prefer", only_ssl("prefer")},
      {"SSLmode=", only_ssl("disable")},
      // As the driver passed a mode on: by its first letter, "v..." as written, anything
      // else as no SSL.
      {"SSLmode=r", only_ssl("require")},
      {"SSLmode=a", only_ssl("allow")},
      {"SSLmode=pref", only_ssl("prefer")},
      {"SSLmode=verify-ca", only_ssl("verify-ca")},
      {"SSLmode=vx", only_ssl("vx")},
      {"SSLmode=Require", only_ssl("disable")},
      {"SSLmode=junk", only_ssl("disable")},
      {"SSLmode=1", only_ssl("disable")},
  });
}

TEST(PgConnectText, KeepalivesAreTheDefaultsUnlessAPositiveValueIsSet) {
  const auto keepalives = [](const char* idle, const char* interval) {
    return Params{{"sslmode", "disable"},
                  {"keepalives_idle", idle},
                  {"keepalives_interval", interval},
                  {"keepalives_count", "3"},
                  {"tcp_user_timeout", "25000"}};
  };
  ExpectParams({
      {"KeepaliveTime=30;KeepaliveInterval=7", keepalives("30", "7")},
      {"D1=20;D2=4", keepalives("20", "4")},
      {"KeepaliveTime=0;KeepaliveInterval=-3", keepalives("10", "5")},
      {"KeepaliveTime=never;KeepaliveInterval=", keepalives("10", "5")},
      // Its leading whole number, in seconds, as the driver read it.
      {"KeepaliveTime=15s;KeepaliveInterval=7x", keepalives("15", "7")},
      {"D1=15min;D2= +4", keepalives("15", "4")},
      {"KeepaliveTime=1.5;KeepaliveInterval={6}", keepalives("1", "6")},
      {"KeepaliveTime=2147483648;KeepaliveInterval=0x10", keepalives("10", "5")},
  });
}

TEST(PgConnectText, TheOptionsOfPqoptFollowAndTakeTheKeepalivesPlace) {
  ExpectParams({
      {"Server=h;pqopt={keepalives_idle=60 application_name='my app' connect_timeout=5}",
       {{"host", "h"},
        {"sslmode", "disable"},
        {"keepalives_interval", "5"},
        {"keepalives_count", "3"},
        {"tcp_user_timeout", "25000"},
        {"keepalives_idle", "60"},
        {"application_name", "my app"},
        {"connect_timeout", "5"}}},
      // pqopt's keepalive holds over the driver's key for it.
      {"KeepaliveTime=30;pqopt={keepalives_idle=60}",
       {{"sslmode", "disable"},
        {"keepalives_interval", "5"},
        {"keepalives_count", "3"},
        {"tcp_user_timeout", "25000"},
        {"keepalives_idle", "60"}}},
      // Its keys in any case, in the order written.
      {"pqopt={TCP_User_Timeout=1000 Keepalives_Count=9}",
       {{"sslmode", "disable"},
        {"keepalives_idle", "10"},
        {"keepalives_interval", "5"},
        {"tcp_user_timeout", "1000"},
        {"keepalives_count", "9"}}},
      // Quoted values with braces and escaped quotes; a later keyword wins in libpq.
      {"SSLmode=require;pqopt={options='-c x=}}' application_name='it\\'s' sslmode=verify-full}",
       {{"sslmode", "require"},
        {"keepalives_idle", "10"},
        {"keepalives_interval", "5"},
        {"keepalives_count", "3"},
        {"tcp_user_timeout", "25000"},
        {"options", "-c x=}"},
        {"application_name", "it's"},
        {"sslmode", "verify-full"}}},
  });
}

TEST(PgConnectText, TheStatementsToRunOnceConnected) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"Server=h", ""},
      {"ConnSettings={SET search_path TO s; SET TimeZone='UTC'};Server=h", "SET search_path TO s; SET TimeZone='UTC'"},
      {"A6=SET x = 1", "SET x = 1"},
      {"ConnSettings=SET a = 1;A6=SET b = 2", "SET b = 2"},
      // Unbraced, URL-decoded as the driver decoded it; braced, as written.
      {"ConnSettings=SET+application_name+TO+'a%2Bb%41c'", "SET application_name TO 'a+bAc'"},
      {"ConnSettings=SET search_path TO s%3bSET%20x = 1", "SET search_path TO s;SET x = 1"},
      {"ConnSettings={SET application_name TO 'a+b%41'}", "SET application_name TO 'a+b%41'"},
      // A brace after blanks braces nothing for the driver.
      {"ConnSettings= {SET a = '+'}", " {SET a = ' '}"},
      // A character that is no hex digit counts as the driver counted it; a "%" with fewer
      // than two characters after it ends the text.
      {"ConnSettings=SET a = 'x%g1'", "SET a = 'xq'"},
      {"ConnSettings=SET a = '%41%'", "SET a = 'A"},
      {"ConnSettings=SET a = 'x%4", "SET a = 'x"},
  };
  for (const auto& [connect, settings] : cases) {
    SCOPED_TRACE(connect);
    EXPECT_EQ(pg::ConnectSettings(connect), settings);
  }
}

TEST(PgConnectText, TheDriversOtherKeywordsAsItReadThem) {
  struct Case {
    const char* connect;
    bool read_only, minus1, lf, optional;
  };
  const std::vector<Case> cases = {
      {"Server=h", false, false, false, false},
      {"ReadOnly=1;TrueIsMinus1=1;LFConversion=1;OptionalErrors=1", true, true, true, true},
      {"A0=1;C6=1;C5=1;D7=1", true, true, true, true},
      // ReadOnly: a value that begins with 1, as written; the others: a number not 0.
      {"ReadOnly=10;TrueIsMinus1=2;LFConversion=-1;OptionalErrors= 1", true, true, true, true},
      {"ReadOnly=1x;TrueIsMinus1=1x", true, true, false, false},
      {"ReadOnly= 1;TrueIsMinus1=Yes;LFConversion=0x1;OptionalErrors=true", false, false, false, false},
      {"ReadOnly=Yes;ReadOnly=01", false, false, false, false},
      {"ReadOnly=1;A0=0;C6=1;TrueIsMinus1=0", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.connect);
    const pg::DriverOptions options = pg::OptionsOf(c.connect);
    EXPECT_EQ(options.read_only, c.read_only);
    EXPECT_EQ(options.shape.true_is_minus1, c.minus1);
    EXPECT_EQ(options.shape.lf_conversion, c.lf);
    EXPECT_EQ(options.shape.optional_errors, c.optional);
  }
}

TEST(PgConnectText, KeywordsThatTheServerDoesNotTakeAreNamedOnce) {
  EXPECT_EQ(pg::UnknownKeywords("ODBC;DSN=nosuchsource;UID=u;PWD=p;Servername=h;BoolsAsChar=0;B9=0;Protocol=7.4"),
            std::vector<std::string>{});
  EXPECT_EQ(pg::UnknownKeywords("DSN=nosuchsource;NoSuchKeyword=1;CX=1;nosuchkeyword=2;D5=x"),
            (std::vector<std::string>{"NoSuchKeyword", "CX", "D5"}));
  const std::string first = pg::UnknownKeywordsNote("DSN=nosuchsource;LedgerTestKeywordA=1;LedgerTestKeywordB=1");
  EXPECT_NE(first.find("LedgerTestKeywordA, LedgerTestKeywordB"), std::string::npos) << first;
  EXPECT_EQ(pg::UnknownKeywordsNote("DSN=nosuchsource;ledgertestkeyworda=2"), "");
  EXPECT_NE(pg::UnknownKeywordsNote("DSN=nosuchsource;LedgerTestKeywordA=1;LedgerTestKeywordC=1").find("passed by: LedgerTestKeywordC"),
            std::string::npos);
}

// What ReadOnly refused: by the first word, after blanks and opening parentheses.
TEST(PgReadOnly, RefusesWhatTheDriverRefused) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"SELECT 1", false},
      {"  (( select 1))", false},
      {"WITH d AS (DELETE FROM t RETURNING 1) SELECT 1", false},
      {"VALUES (1)", false},
      {"SHOW search_path", false},
      {"SELECT 1; INSERT INTO t VALUES (1)", false},
      {"/* c */ INSERT INTO t VALUES (1)", false},
      {"{call p}", false},
      {"TRUNCATE t", false},
      {"LISTEN a", false},
      {"DO $$ BEGIN END $$", false},
      {"", false},
      {"INSERT INTO t VALUES (1)", true},
      {"\t( INSERT INTO t VALUES (1))", true},
      {"insert into t values (1); SELECT 1", true},
      {"SET client_encoding TO 'GB18030'", true},
      {"SETTING", true},
      {"begin", true},
      {"ENDX", true},
      {"EXPLAIN SELECT 1", true},
      {"CREATE TABLE t (k int)", true},
      {"COPY t FROM STDIN", true},
      {"NOTIFY a", true},
      {"CHECKPOINT", true},
      {"DEALLOCATE ALL", true},
  };
  for (const auto& [statement, refused] : cases) {
    SCOPED_TRACE(statement);
    EXPECT_EQ(pg::ReadOnlyRefuses(statement), refused);
  }
}

// A data source of its own in an odbc.ini of its own, for the settings that the text leaves
// to it.
class PgDataSource : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/pg_shape_test.XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    dir_ = dir;
    std::ofstream(dir_ + "/odbc.ini") << "[pgsource]\n"
                                         "Driver=/nowhere/psqlodbcw.so\n"
                                         "Servername=dsnhost\n"
                                         "Port=6000\n"
                                         "Database=dsndb\n"
                                         "Username=dsnuser\n"
                                         "Password=dsnpw\n"
                                         "SSLmode=prefer\n"
                                         "KeepaliveTime=40\n"
                                         "ConnSettings=SET+a+=+1\n"
                                         "pqopt=application_name=fromdsn\n"
                                         "TrueIsMinus1=1\n"
                                         "A0=1\n"
                                         "D2=9\n"
                                         "LedgerDsnKeyword=1\n";
    Keep("ODBCINI", dir_ + "/odbc.ini");
    Keep("ODBCSYSINI", dir_);
  }
  void TearDown() override {
    for (const auto& [name, value] : kept_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    if (!dir_.empty()) {
      std::remove((dir_ + "/odbc.ini").c_str());
      ::rmdir(dir_.c_str());
    }
  }

 private:
  void Keep(const char* name, const std::string& value) {
    const char* was = std::getenv(name);
    kept_.emplace_back(name, was ? std::optional<std::string>(was) : std::nullopt);
    ::setenv(name, value.c_str(), 1);
  }
  std::string dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> kept_;
};

TEST_F(PgDataSource, GivesWhatTheTextLeavesOut) {
  ExpectParams({
      {"DSN=pgsource",
       {{"host", "dsnhost"},
        {"port", "6000"},
        {"dbname", "dsndb"},
        {"user", "dsnuser"},
        {"password", "dsnpw"},
        {"sslmode", "prefer"},
        {"keepalives_idle", "40"},
        {"keepalives_interval", "5"},
        {"keepalives_count", "3"},
        {"tcp_user_timeout", "25000"},
        {"application_name", "fromdsn"}}},
      {"ODBC;DSN=pgsource;Server=texthost;Port=7000;UID=textuser;SSLmode=disable;D1=15;pqopt={connect_timeout=3}",
       {{"host", "texthost"},
        {"port", "7000"},
        {"dbname", "dsndb"},
        {"user", "textuser"},
        {"password", "dsnpw"},
        {"sslmode", "disable"},
        {"keepalives_idle", "15"},
        {"keepalives_interval", "5"},
        {"keepalives_count", "3"},
        {"tcp_user_timeout", "25000"},
        {"connect_timeout", "3"}}},
      // A data source that the configuration does not hold sets nothing.
      {"DSN=nosuchsource;Server=h", WithDefaults({{"host", "h"}})},
  });
  // The data source's ConnSettings as written; its keywords by their names only, not by
  // their abbreviations.
  EXPECT_EQ(pg::ConnectSettings("DSN=pgsource"), "SET+a+=+1");
  EXPECT_EQ(pg::ConnectSettings("DSN=pgsource;A6=SET b = 2"), "SET b = 2");
  const pg::DriverOptions options = pg::OptionsOf("DSN=pgsource");
  EXPECT_TRUE(options.shape.true_is_minus1);
  EXPECT_FALSE(options.read_only);
  EXPECT_EQ(pg::UnknownKeywords("DSN=pgsource;Server=h"), std::vector<std::string>{"LedgerDsnKeyword"});
}

}  // namespace
