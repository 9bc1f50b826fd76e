/*
 * Pins down how SQL text is rewritten, split into tokens and judged before it runs. Two rewriters
 * turn a statement into SQLite's or PostgreSQL's spelling, a tokenizer cuts text up by dialect,
 * and a check returns the reason for refusing a statement, or an empty string to let it pass. The
 * cases sit in tables that pair a text with its expected result, walked by parameterised suites or
 * by a loop inside a test. Rewrites are compared as whole text, so spacing and letter case are
 * part of the contract, while refusals are matched by fragments of their message. The tests share
 * no state, so their order does not matter; the XML refusal test alone chains two stages, feeding
 * the PostgreSQL rewriter's output to the refusal check.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "platform/db/client_sql.h"
#include "platform/db/sql_lexer.h"

namespace {

using plat::db::sql::ClientSqlRefusal;
using plat::db::sql::Dialect;
using plat::db::sql::Tok;

using plat::db::sql::JetToSqlite;
using plat::db::sql::PostgresDialect;

// One row for both rewriter suites. Each suite hands the input to its own rewriter and expects
// exactly the output, so a row whose two texts are equal is a test too: it proves that the
// rewriter leaves that form alone.
struct RewriteCase {
  // Points at a string literal, which lives as long as the program, so the parameter can be copied
  // freely. As a C string it ends at its first NUL byte, so no case can carry one. Bytes outside
  // ASCII are written as hex escapes. Such an escape takes in every hex digit after it, which is
  // why a case with the byte 0x81 followed by "A" is split into adjacent literals: "\x81A" would
  // be read as one number.
  const char* in;
  // The full expected text, spaces included. "delete * from T where 1" must become "delete  from T
  // where 1" with two spaces, because the star goes and the blanks on both sides of it stay.
  const char* out;
};

// Carries no state of its own; it binds the row type to the test body and the list of cases below.
// To cover a new Jet form, add a row to the list rather than a new test.
class JetToSqliteTest : public ::testing::TestWithParam<RewriteCase> {};
// Runs once per row, so a wrong rewrite fails its own test and the remaining rows still run.
TEST_P(JetToSqliteTest, Rewrites) { EXPECT_EQ(JetToSqlite(GetParam().in), GetParam().out); }

// Jet's double-quoted text becomes a single-quoted literal: in "O'B ""q""" the doubled quotes
// shrink to one, the apostrophe is doubled, and 'O''B "q"' results. The wildcards * and ? turn
// into % and _ only in a pattern after LIKE, so B = '*?' keeps its characters. A table prefix is
// dropped only from the target of a SET assignment; T.C inside f(T.C, 2) and T.D after WHERE keep
// theirs. Left and right are renamed only where a parenthesis follows, which spares LEFT JOIN.
INSTANTIATE_TEST_SUITE_P(
    Cases, JetToSqliteTest,
    ::testing::Values(
        RewriteCase{"select * from T where A = \"x\"", "select * from T where A = 'x'"},
        RewriteCase{"select * from T where A = \"O'B \"\"q\"\"\"", "select * from T where A = 'O''B \"q\"'"},
        RewriteCase{"delete * from T where 1", "delete  from T where 1"},
        RewriteCase{"select count(*) from T", "select count(*) from T"},
        RewriteCase{"select * from T where A like \"*a?b*\" and B = '*?'",
                    "select * from T where A like '%a_b%' and B = '*?'"},
        RewriteCase{"Update UserInfo set UserInfo.active = \"N\" ",
                    "Update UserInfo set active = 'N' "},
        RewriteCase{"update T set [T].[A] = 1, T.B = f(T.C, 2) where T.D = 1",
                    "update T set [A] = 1, B = f(T.C, 2) where T.D = 1"},
        RewriteCase{"select * from T where F = true or G = FALSE or H = 'TRUE'",
                    "select * from T where F = 1 or G = 0 or H = 'TRUE'"},
        RewriteCase{"select T.True, TrueName from T", "select T.True, TrueName from T"},
        RewriteCase{"select Left(A, 2), right (B, 1) from T left join U on 1",
                    "select jet_Left(A, 2), jet_right (B, 1) from T left join U on 1"},
        RewriteCase{"select [a b] from T where X = \"\xD6\x5C\"", "select [a b] from T where X = '\xD6\x5C'"},
        RewriteCase{"select * from T where A = \"open", "select * from T where A = 'open"}));

// Needs a fixture of its own although it looks the same as the Jet one: Google Test runs each
// parameterised body of a fixture over all the lists instantiated for it, so a shared fixture
// would send the Jet rows through the PostgreSQL rewriter and the other way round.
class PostgresDialectTest : public ::testing::TestWithParam<RewriteCase> {};
// PostgreSQL folds unquoted names to lower case and keeps quoted ones as written. When the
// rewriter has to quote a name it therefore lowers it first: [ROW] gives "row" and [Mixed Name]
// gives "mixed name", the names that the bare spelling would have reached. A name that arrives
// already in double quotes, such as "Type", keeps its case.
TEST_P(PostgresDialectTest, Rewrites) { EXPECT_EQ(PostgresDialect(GetParam().in), GetParam().out); }

// PostgreSQL wants a boolean where SQLite takes a number, so a lone 1 or 0 used as a condition
// becomes 1=1 or 1=0, and a bare column is compared with 0. Where a condition begins decides the
// result: in "A BETWEEN B AND C AND D" the first AND belongs to BETWEEN, so C stays, and the
// second opens a condition, so D becomes (D <> 0). ESCAPE '' is added only when the LIKE pattern
// is a lone literal without an ESCAPE of its own; before "|| B" only the collation is added.
INSTANTIATE_TEST_SUITE_P(
    Cases, PostgresDialectTest,
    ::testing::Values(
        RewriteCase{"UPDATE USERINFO SET USERINFO.ACTIVE = 'N' ", "UPDATE USERINFO SET ACTIVE = 'N' "},
        RewriteCase{"SELECT TEXT, T.TYPE, SHOW FROM T WHERE YEAR = 1 ORDER BY POSITION",
                    "SELECT \"text\", T.\"type\", \"show\" FROM T WHERE \"year\" = 1 ORDER BY \"position\""},
        RewriteCase{"SELECT POSITION('A' IN X), ROW(1, 2), CAST(X AS TEXT), X::TEXT FROM T",
                    "SELECT POSITION('A' IN X), ROW(1, 2), CAST(X AS \"text\"), X::TEXT FROM T"},
        RewriteCase{"SHOW SERVER_VERSION", "SHOW SERVER_VERSION"},
        RewriteCase{"SELECT 'TEXT', \"Type\" FROM T", "SELECT 'TEXT', \"Type\" FROM T"},
        RewriteCase{"SELECT [ROW], [Mixed Name] FROM T", "SELECT \"row\", \"mixed name\" FROM T"},
        // The second byte of a GBK character is no letter.
        RewriteCase{"SELECT [\x81" "A\x81" "a] FROM T", "SELECT \"\x81" "A\x81" "a\" FROM T"},
        RewriteCase{"SELECT * FROM T WHERE 1 AND A = 1", "SELECT * FROM T WHERE 1=1 AND A = 1"},
        RewriteCase{"SELECT * FROM T WHERE 1", "SELECT * FROM T WHERE 1=1"},
        RewriteCase{"SELECT * FROM T WHERE A = 1 AND (B = TRUE OR 0)",
                    "SELECT * FROM T WHERE A = 1 AND (B = 1 OR 1=0)"},
        RewriteCase{"DELETE  FROM T WHERE FIELD = 'x'", "DELETE  FROM T WHERE \"field\" = 'x'"},
        // LIKE as on SQLite: the case of single-byte letters aside, no escape character
        // unless one is named.
        RewriteCase{"SELECT * FROM T WHERE A LIKE 'x%' ORDER BY A",
                    "SELECT * FROM T WHERE A ILIKE 'x%' COLLATE \"C\" ESCAPE '' ORDER BY A"},
        RewriteCase{"SELECT * FROM T WHERE A NOT LIKE 'a!_' ESCAPE '!'",
                    "SELECT * FROM T WHERE A NOT ILIKE 'a!_' COLLATE \"C\" ESCAPE '!'"},
        RewriteCase{"SELECT * FROM T WHERE A LIKE '%' || B", "SELECT * FROM T WHERE A ILIKE '%' COLLATE \"C\" || B"},
        RewriteCase{"SELECT * FROM T WHERE A LIKE B", "SELECT * FROM T WHERE A ILIKE B"},
        RewriteCase{"CREATE TABLE U (LIKE T)", "CREATE TABLE U (LIKE T)"},
        // The Jet functions by the names the database gives them.
        RewriteCase{"SELECT LEFT(A, 2), NZ (B), FORMAT(C, 'x') FROM T LEFT JOIN U ON U.A = T.A",
                    "SELECT jet_left(A, 2), jet_nz (B), jet_format(C, 'x') FROM T LEFT JOIN U ON U.A = T.A"},
        RewriteCase{"INSERT INTO LEN (A) VALUES (PG_CATALOG.LEFT(A, 1))",
                    "INSERT INTO LEN (A) VALUES (PG_CATALOG.LEFT(A, 1))"},
        // A bare column as a condition; BETWEEN's AND joins no conditions.
        RewriteCase{"SELECT * FROM T WHERE ENDFLAG", "SELECT * FROM T WHERE (ENDFLAG <> 0)"},
        RewriteCase{"SELECT * FROM T WHERE NOT T.ENDFLAG AND A = 1",
                    "SELECT * FROM T WHERE NOT (T.ENDFLAG <> 0) AND A = 1"},
        RewriteCase{"SELECT * FROM T WHERE A IS NULL OR B ORDER BY A",
                    "SELECT * FROM T WHERE A IS NULL OR (B <> 0) ORDER BY A"},
        RewriteCase{"SELECT * FROM T WHERE A IS NOT NULL", "SELECT * FROM T WHERE A IS NOT NULL"},
        RewriteCase{"SELECT * FROM T WHERE A BETWEEN 0 AND 1", "SELECT * FROM T WHERE A BETWEEN 0 AND 1"},
        RewriteCase{"SELECT * FROM T WHERE A BETWEEN B AND C AND D",
                    "SELECT * FROM T WHERE A BETWEEN B AND C AND (D <> 0)"},
        RewriteCase{"SELECT * FROM T WHERE (A BETWEEN 0 AND 1) OR 1", "SELECT * FROM T WHERE (A BETWEEN 0 AND 1) OR 1=1"},
        // A NOT that negates a condition, wherever one begins.
        RewriteCase{"SELECT * FROM T WHERE A = 1 AND (NOT FLAG)", "SELECT * FROM T WHERE A = 1 AND (NOT (FLAG <> 0))"},
        RewriteCase{"SELECT * FROM T WHERE A = 1 OR NOT NOT VALID", "SELECT * FROM T WHERE A = 1 OR NOT NOT (VALID <> 0)"},
        RewriteCase{"CREATE TABLE U (A integer CHECK (NOT B))", "CREATE TABLE U (A integer CHECK (NOT (B <> 0)))"},
        // The NOT of a definition, and that of "x NOT NULL", take no column after them.
        RewriteCase{"CREATE TABLE NN (ID integer, CODE varchar(10) NOT NULL)",
                    "CREATE TABLE NN (ID integer, CODE varchar(10) NOT NULL)"},
        RewriteCase{"CREATE TABLE NN (ID integer NOT NULL, CODE integer NOT NULL)",
                    "CREATE TABLE NN (ID integer NOT NULL, CODE integer NOT NULL)"},
        RewriteCase{"CREATE TABLE NN (ID integer DEFAULT 0 NOT NULL)", "CREATE TABLE NN (ID integer DEFAULT 0 NOT NULL)"},
        RewriteCase{"ALTER TABLE DISTRICTCODE ALTER COLUMN MEMO DROP NOT NULL",
                    "ALTER TABLE DISTRICTCODE ALTER COLUMN MEMO DROP NOT NULL"},
        RewriteCase{"ALTER TABLE DISTRICTCODE ALTER COLUMN MEMO SET NOT NULL;",
                    "ALTER TABLE DISTRICTCODE ALTER COLUMN MEMO SET NOT NULL;"},
        RewriteCase{"ALTER TABLE T ADD CONSTRAINT G CHECK (GRADE >= 0) NOT VALID",
                    "ALTER TABLE T ADD CONSTRAINT G CHECK (GRADE >= 0) NOT VALID"},
        RewriteCase{"ALTER TABLE T ADD CONSTRAINT F FOREIGN KEY (A) REFERENCES U (B) NOT DEFERRABLE",
                    "ALTER TABLE T ADD CONSTRAINT F FOREIGN KEY (A) REFERENCES U (B) NOT DEFERRABLE"},
        RewriteCase{"CREATE TABLE V (A integer REFERENCES U NOT DEFERRABLE)",
                    "CREATE TABLE V (A integer REFERENCES U NOT DEFERRABLE)"},
        // ROW LEVEL SECURITY is the statement's, ROW elsewhere a column.
        RewriteCase{"ALTER TABLE T ENABLE ROW LEVEL SECURITY", "ALTER TABLE T ENABLE ROW LEVEL SECURITY"},
        RewriteCase{"alter table T disable row  level /* x */ security;",
                    "alter table T disable row  level /* x */ security;"},
        RewriteCase{"ALTER TABLE T FORCE ROW LEVEL SECURITY", "ALTER TABLE T FORCE ROW LEVEL SECURITY"},
        RewriteCase{"ALTER TABLE T NO FORCE ROW LEVEL SECURITY", "ALTER TABLE T NO FORCE ROW LEVEL SECURITY"},
        RewriteCase{"SELECT ROW LEVEL, ROW FROM T", "SELECT \"row\" LEVEL, \"row\" FROM T"},
        RewriteCase{"SELECT * FROM T WHERE A NOT NULL AND B", "SELECT * FROM T WHERE A NOT NULL AND (B <> 0)"},
        RewriteCase{"SELECT * FROM T WHERE NOT NULL", "SELECT * FROM T WHERE NOT NULL"},
        // Nothing inside a literal, a dollar quote, a quoted name or a comment changes.
        RewriteCase{"SELECT $$ [x] TRUE Now() $$, $q$ Left(a) $q$ FROM T WHERE 1",
                    "SELECT $$ [x] TRUE Now() $$, $q$ Left(a) $q$ FROM T WHERE 1=1"},
        RewriteCase{"SELECT E'[x]\\' TRUE', 'it''s TYPE' /* [y] /* TRUE */ Now() */ -- [z]\n, TRUE",
                    "SELECT E'[x]\\' TRUE', 'it''s TYPE' /* [y] /* TRUE */ Now() */ -- [z]\n, 1"},
        RewriteCase{"SELECT \"[a] TRUE\", [b c] FROM T", "SELECT \"[a] TRUE\", \"b c\" FROM T"},
        // Subscripts, array bounds and ARRAY[...] are PostgreSQL's.
        RewriteCase{"SELECT X[1], (Y)[2], ARRAY[TRUE], '{1}'::INT[] FROM T",
                    "SELECT X[1], (Y)[2], ARRAY[1], '{1}'::INT[] FROM T"},
        RewriteCase{"SELECT (ARRAY[[1,2],[3,4]])[2][1], ARRAY[[TRUE],[FALSE]], ARRAY[1, [A B]] FROM T",
                    "SELECT (ARRAY[[1,2],[3,4]])[2][1], ARRAY[[1],[0]], ARRAY[1, \"a b\"] FROM T"},
        // Keywords that are also columns stay keywords where PostgreSQL reads them so.
        RewriteCase{"ALTER TABLE T ALTER COLUMN TYPE TYPE TEXT, ALTER C SET DATA TYPE INT, ALTER D TYPE INT",
                    "ALTER TABLE T ALTER COLUMN \"type\" TYPE \"text\", ALTER C SET DATA TYPE INT, ALTER D TYPE INT"},
        RewriteCase{"CREATE TYPE M AS ENUM ('a'); DROP TYPE M; COMMENT ON TYPE M IS 'x'",
                    "CREATE TYPE M AS ENUM ('a'); DROP TYPE M; COMMENT ON TYPE M IS 'x'"},
        RewriteCase{"SELECT TYPE, ROW FROM T FETCH FIRST 1 ROW ONLY", "SELECT \"type\", \"row\" FROM T FETCH FIRST 1 ROW ONLY"},
        RewriteCase{"CREATE TRIGGER G AFTER INSERT ON T FOR EACH ROW EXECUTE FUNCTION F()",
                    "CREATE TRIGGER G AFTER INSERT ON T FOR EACH ROW EXECUTE FUNCTION F()"},
        RewriteCase{"SELECT YEAR, INTERVAL '2' YEAR, INTERVAL '1-2' YEAR TO MONTH FROM T",
                    "SELECT \"year\", INTERVAL '2' YEAR, INTERVAL '1-2' YEAR TO MONTH FROM T"},
        RewriteCase{"SELECT 1; SHOW SEARCH_PATH", "SELECT 1; SHOW SEARCH_PATH"},
        RewriteCase{"CREATE SERVER S FOREIGN DATA WRAPPER W; SELECT SERVER FROM T",
                    "CREATE SERVER S FOREIGN DATA WRAPPER W; SELECT \"server\" FROM T"}));

// Now() and Date() are the server's own local time, as literals.
TEST(PostgresDialect, NowAndDateAreTheServersTime) {
  // The expected text depends on the clock, so this case cannot be a row of the table above. "DATE
  // ( )" with blanks must be recognised as a call without arguments just as "NOW()" is, and the
  // whole call, blanks included, is replaced by one literal.
  const std::string out = PostgresDialect("SELECT NOW(), DATE ( ) FROM T WHERE A < NOW()");
  // regex_match has to match the entire output, so leftover text on either side fails. The check
  // is on the shape and not on the time itself: NOW gives date and time, DATE the date alone. The
  // count of 19 in the last class is the length of a full timestamp: 4+1+2+1+2 characters of date,
  // one space, and 2+1+2+1+2 of time.
  EXPECT_TRUE(std::regex_match(out, std::regex("SELECT '\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d', "
                                               "'\\d{4}-\\d\\d-\\d\\d' FROM T WHERE A < '[-0-9: ]{19}'")))
      << out;
  // With an argument these are PostgreSQL's own functions or casts, so the text must come back
  // unchanged. Nothing here depends on the clock, which allows an exact comparison.
  EXPECT_EQ(PostgresDialect("SELECT NOW(1), DATE('x') FROM T"), "SELECT NOW(1), DATE('x') FROM T");
}

// How each engine reads comments and literals: the tokens that are not Space.
TEST(Tokenize, ReadsCommentsAndLiteralsAsTheEngineDoes) {
  struct Case {
    // Serves three times in the loop: as the tokenizer's input, as the text that the joined tokens
    // must restore, and as the label of a failure.
    const char* text;
    // Selects whose reading applies. It decides, among other things, whether comments nest,
    // whether a carriage return ends a -- comment, whether $$ opens a quote and whether [a b] is a
    // single name.
    Dialect dialect;
    // The cuts between the strings matter as much as their text. In E'x', newline, '\' ' the
    // second piece inherits the backslash escapes, so \' is a quote character, the literal closes
    // at the next quote and DEALLOCATE ALL is live SQL. Without the E, the second piece is just
    // '\', and the next quote opens another literal that swallows DEALLOCATE ALL. One letter
    // before the first piece thus decides whether a further statement exists.
    std::vector<std::string> tokens;
  } cases[] = {
      {"a /* x ' y */ b", Dialect::Sqlite, {"a", "b"}},
      {"a /* x /* y */ z */ b", Dialect::Sqlite, {"a", "z", "*", "/", "b"}},
      {"a /* x /* y */ z */ b", Dialect::Postgres, {"a", "b"}},
      {"a /* open", Dialect::Sqlite, {"a"}},
      {"a -- x\r b\n c", Dialect::Sqlite, {"a", "c"}},
      {"a -- x\r b\n c", Dialect::Postgres, {"a", "b", "c"}},
      {"a $tag$ it's $x$ $tag$ b", Dialect::Postgres, {"a", "$tag$ it's $x$ $tag$", "b"}},
      {"a $$ ' $$ b", Dialect::Postgres, {"a", "$$ ' $$", "b"}},
      {"a $$ ' $$ b", Dialect::Sqlite, {"a", "$", "$", "' $$ b"}},
      {"$1 + a$b$", Dialect::Postgres, {"$", "1", "+", "a$b$"}},
      {"E'a\\'b' c", Dialect::Postgres, {"E", "'a\\'b'", "c"}},
      {"E'a\\'b' c", Dialect::Sqlite, {"E", "'a\\'", "b", "' c"}},
      {"'a\\' b", Dialect::Postgres, {"'a\\'", "b"}},
      {"[a b]", Dialect::Sqlite, {"[a b]"}},
      {"[a b]", Dialect::Postgres, {"[", "a", "b", "]"}},
      // PostgreSQL: literals with only white space between them that holds a newline are
      // one, each piece read as the first (after E'' with backslash escapes); -- comments
      // may come between them, /* */ ones may not.
      {"SELECT E'x'\n'\\' ' ; DEALLOCATE ALL; --'", Dialect::Postgres,
       {"SELECT", "E", "'x'\n'\\' '", ";", "DEALLOCATE", "ALL", ";"}},
      {"SELECT 'x'\n'\\' ' ; DEALLOCATE ALL; --'", Dialect::Postgres,
       {"SELECT", "'x'\n'\\'", "' ; DEALLOCATE ALL; --'"}},
      {"SELECT E'a'\n-- note\n'\\' ; DEALLOCATE ALL; --'", Dialect::Postgres,
       {"SELECT", "E", "'a'\n-- note\n'\\' ; DEALLOCATE ALL; --'"}},
      {"SELECT E'a'\n'b'\r\n'\\''", Dialect::Postgres, {"SELECT", "E", "'a'\n'b'\r\n'\\''"}},
      {"SELECT 'a'\n'b'", Dialect::Postgres, {"SELECT", "'a'\n'b'"}},
      {"SELECT 'a'\n'b'", Dialect::Sqlite, {"SELECT", "'a'", "'b'"}},
      {"SELECT 'a' 'b'", Dialect::Postgres, {"SELECT", "'a'", "'b'"}},
      {"SELECT 'a' -- c\n'b'", Dialect::Postgres, {"SELECT", "'a' -- c\n'b'"}},
      {"SELECT 'a'\n-- c\n  -- d\n\n'b'", Dialect::Postgres, {"SELECT", "'a'\n-- c\n  -- d\n\n'b'"}},
      {"SELECT 'a'--x\r--y\r'b'", Dialect::Postgres, {"SELECT", "'a'--x\r--y\r'b'"}},
      {"SELECT 'a'\n/* c */\n'b'", Dialect::Postgres, {"SELECT", "'a'", "'b'"}},
      {"SELECT 'a' /* c */\n'b'", Dialect::Postgres, {"SELECT", "'a'", "'b'"}},
      {"SELECT 'a'\t\r'b'", Dialect::Postgres, {"SELECT", "'a'\t\r'b'"}},
      {"SELECT 'a' \f\t\r\n\t 'b'", Dialect::Postgres, {"SELECT", "'a' \f\t\r\n\t 'b'"}},
      {"SELECT 'a'\n-- c'b'", Dialect::Postgres, {"SELECT", "'a'"}},
      {"SELECT 'a'\n-'b'", Dialect::Postgres, {"SELECT", "'a'", "-", "'b'"}},
      {"SELECT 'a'\nE'b'", Dialect::Postgres, {"SELECT", "'a'", "E", "'b'"}},
      {"SELECT U&'d\\0061t'\n'\\0061'", Dialect::Postgres, {"SELECT", "U", "&", "'d\\0061t'\n'\\0061'"}},
      {"SELECT B'01'\n'10', X'ab'\n'cd'", Dialect::Postgres, {"SELECT", "B", "'01'\n'10'", ",", "X", "'ab'\n'cd'"}},
      {"SELECT $$a$$\n'b'", Dialect::Postgres, {"SELECT", "$$a$$", "'b'"}},
      {"SELECT 'a'\n'open", Dialect::Postgres, {"SELECT", "'a'\n'open"}},
  };
  // All rows run even after one fails, since the EXPECT checks record a failure and carry on.
  for (const Case& c : cases) {
    // Adds the row's text to any failure reported during this pass; without it, a message from the
    // shared loop would not tell which row it came from.
    SCOPED_TRACE(c.text);
    const auto tokens = plat::db::sql::Tokenize(c.text, c.dialect);
    // The tokens must lose nothing: joined again, they give back the input byte for byte, blanks,
    // comments and unclosed literals included. The comparison further down skips Space tokens, so
    // a tokenizer that dropped a comment would pass there and fail only here.
    EXPECT_EQ(plat::db::sql::Join(tokens), c.text);
    // Built afresh for each row, so that no tokens are left over from the row before.
    std::vector<std::string> significant;
    for (const auto& t : tokens) {
      if (t.kind != Tok::Space) significant.push_back(t.text);
    }
    // Compares number, order and text of the tokens in one step. A literal split in two fails even
    // though its characters are all present.
    EXPECT_EQ(significant, c.tokens);
  }
}

// A client's statement for PostgreSQL: PostgreSQL's literals, dollar quotes, quoted names,
// nested comments and operators, and the clients' [names] where no subscript can stand. Each
// case's tokens that are not Space; a marker is a "?" of its own.
TEST(Tokenize, ReadsAClientsStatementAsPostgresWithTheClientsNames) {
  // Has no dialect column, unlike the table of the test before, because each row is read as
  // Dialect::PostgresClient. That reading takes PostgreSQL's rules and adds bracketed names, so a
  // "[" must be sorted by what stands before it.
  struct Case {
    // Markers are hidden in literals, dollar quotes, quoted names and comments to show that a "?"
    // there stays part of its surroundings. Outside them, "?" is a token of its own even when an
    // operator character follows: "?|" gives "?" and "|", and "?::int" gives "?", "::" and "int".
    const char* text;
    // Shows how each "[" was taken: "[a]" as one string is a name, while "[", "1", "]" is a
    // subscript or an array. In ARRAY[[1,2],[3,4]] the first element opens with a bracket, so the
    // one after the comma is an inner array as well. In ARRAY[1, [a]] the first element does not,
    // so [a] is a name. In m[[i]] the outer bracket follows a name and is a subscript, and the
    // inner one holds the name i.
    std::vector<std::string> tokens;
  } cases[] = {
      // Literals: doubled quotes, E'' with its backslashes, a piece continued on a later line.
      {"SELECT 'it''s ?', E'a\\'b ?', ?", {"SELECT", "'it''s ?'", ",", "E", "'a\\'b ?'", ",", "?"}},
      {"SELECT 'a'\n'[x] ?' AS q", {"SELECT", "'a'\n'[x] ?'", "AS", "q"}},
      {"SELECT U&'d\\0061t', B'01', X'1F'", {"SELECT", "U", "&", "'d\\0061t'", ",", "B", "'01'", ",", "X", "'1F'"}},
      // Dollar quotes with and without tags, one inside another, unclosed.
      {"SELECT $$ [x] TRUE ? $$, $q$ Now() $q$", {"SELECT", "$$ [x] TRUE ? $$", ",", "$q$ Now() $q$"}},
      {"SELECT $a$ $b$ ? $b$ $a$ AS d", {"SELECT", "$a$ $b$ ? $b$ $a$", "AS", "d"}},
      {"SELECT $tag_1$ x $tag_1$, $1, a$b$", {"SELECT", "$tag_1$ x $tag_1$", ",", "$", "1", ",", "a$b$"}},
      {"SELECT ?, $$ ?", {"SELECT", "?", ",", "$$ ?"}},
      // Quoted names, comments that nest, a -- comment to a carriage return.
      {"SELECT \"[a] ?\" FROM t /* ? /* [x] */ ? */ WHERE a = ? -- ?\r[b]",
       {"SELECT", "\"[a] ?\"", "FROM", "t", "WHERE", "a", "=", "?", "[b]"}},
      // Casts and operators; a marker before one is a marker all the same.
      {"SELECT a::text, ?::int, '{}'::jsonb ?| '{a}'", {"SELECT", "a", "::", "text", ",", "?", "::", "int", ",", "'{}'",
                                                        "::", "jsonb", "?", "|", "'{a}'"}},
      {"UPDATE t SET a = ? WHERE b IN (?, ?)", {"UPDATE", "t", "SET", "a", "=", "?", "WHERE", "b", "IN", "(", "?", ",",
                                                 "?", ")"}},
      // Names in brackets wherever a clause, an operator or a list goes on to a name.
      {"SELECT [a b], [c] FROM [t] WHERE [a b] = 1 AND ([c] > ?) ORDER BY [c] DESC",
       {"SELECT", "[a b]", ",", "[c]", "FROM", "[t]", "WHERE", "[a b]", "=", "1", "AND", "(", "[c]", ">", "?", ")",
        "ORDER", "BY", "[c]", "DESC"}},
      {"SELECT [t].[k], max([v]) AS [m] FROM [t]", {"SELECT", "[t]", ".", "[k]", ",", "max", "(", "[v]", ")", "AS",
                                                    "[m]", "FROM", "[t]"}},
      {"SELECT [\x81]\x81[]", {"SELECT", "[\x81]\x81[]"}},
      {"SELECT [open", {"SELECT", "[open"}},
      // Subscripts, array bounds and ARRAY[...] after a name, a "]" or a ")".
      {"SELECT x[1], (a)[2], ARRAY[1, 2], \"q\"[3]", {"SELECT", "x", "[", "1", "]", ",", "(", "a", ")", "[", "2", "]",
                                                    ",", "ARRAY", "[", "1", ",", "2", "]", ",", "\"q\"", "[", "3", "]"}},
      {"SELECT '{1}'::int[], m[1][2], [a][1]", {"SELECT", "'{1}'", "::", "int", "[", "]", ",", "m", "[", "1", "]",
                                               "[", "2", "]", ",", "[a]", "[", "1", "]"}},
      {"CREATE TABLE t (a int[], [b c] text)", {"CREATE", "TABLE", "t", "(", "a", "int", "[", "]", ",", "[b c]", "text",
                                                ")"}},
      // Arrays inside an array; an element that starts with "[" after one that does not is a name.
      {"SELECT (ARRAY[[1,2],[3,4]])[2][1]", {"SELECT", "(", "ARRAY", "[", "[", "1", ",", "2", "]", ",", "[", "3", ",",
                                            "4", "]", "]", ")", "[", "2", "]", "[", "1", "]"}},
      {"SELECT ARRAY[ [[1]] , [[2]] ], ARRAY[[]]", {"SELECT", "ARRAY", "[", "[", "[", "1", "]", "]", ",", "[", "[", "2",
                                                    "]", "]", "]", ",", "ARRAY", "[", "[", "]", "]"}},
      {"SELECT ARRAY[1, [a]], ARRAY[x[1], [b]], ARRAY[f(1, [c]), 2]",
       {"SELECT", "ARRAY", "[", "1", ",", "[a]", "]", ",", "ARRAY", "[", "x", "[", "1", "]", ",", "[b]", "]", ",",
        "ARRAY", "[", "f", "(", "1", ",", "[c]", ")", ",", "2", "]"}},
      {"SELECT m[[i]], [d] FROM t", {"SELECT", "m", "[", "[i]", "]", ",", "[d]", "FROM", "t"}},
  };
  // The steps are those of the engine test above, with the dialect fixed instead of taken from the
  // row.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto tokens = plat::db::sql::Tokenize(c.text, Dialect::PostgresClient);
    // Covers the unclosed forms as well: "SELECT [open" and "SELECT ?, $$ ?" have to come back
    // whole, with the rest of the text held in the last token.
    EXPECT_EQ(plat::db::sql::Join(tokens), c.text);
    std::vector<std::string> significant;
    for (const auto& t : tokens) {
      // Filters by kind and not by content, so a "?" inside a comment vanishes with its comment
      // and only markers that stand in live SQL reach the comparison.
      if (t.kind != Tok::Space) significant.push_back(t.text);
    }
    // An extra or missing "?" fails here, so the table also fixes how many markers each statement
    // has.
    EXPECT_EQ(significant, c.tokens);
  }
}

// Words of transaction control count only where a statement begins; a query is refused
// when a statement follows its first.
TEST(ClientSqlRefusal, FindsTheStatementsBeginnings) {
  // Each row gets two verdicts, one per engine, for the same text and flag. They differ for
  // "prepare q as select 1" and for VACUUM INTO, which pass on SQLite and are refused on
  // PostgreSQL; in the remaining rows both engines agree.
  struct Case {
    // The same words are placed at the start of a statement and elsewhere. "Commit" after a
    // semicolon is refused, while [end], a column called Rollback and the "end" of a CASE are not.
    // A comment between the semicolon and the word does not hide it, as the savepoint row shows.
    const char* sql;
    // Passed on as the third argument. When true, a second statement is refused whatever it says,
    // even the meaningless "x". Empty statements do not count as a second one: "select 1 ; ; --
    // done" passes. When false, two updates in one text are accepted.
    bool query;
    // The verdict with Dialect::Sqlite.
    bool refused;
    bool refused_on_postgres;  // also what acts on the connection (below)
  } cases[] = {
      {"select 'begin; commit' from T", false, false, false},
      {"select \"commit\", [end] from T", false, false, false},
      {"update T set Rollback = 1 where Memo = 'x;begin'", false, false, false},
      {"select 1 -- ; commit", false, false, false},
      {"select 1 /* ; commit */", false, false, false},
      {"select BeginDate, case when A then 1 end from T", false, false, false},
      {"prepare q as select 1", false, false, true},
      {"update T set A = 1; update T set B = 2", false, false, false},
      {"update T set A = 1; Commit", false, true, true},
      {"update T set A = 1;\n-- then\n savepoint s", false, true, true},
      {"select 1;", true, false, false},
      {"select 1 ; ; -- done", true, false, false},
      {"select 1; select 2", true, true, true},
      {"select 1; x", true, true, true},
      // VACUUM cannot run in the transaction of client SQL (VACUUM INTO, which writes another
      // file, is SQLite's engine's to refuse).
      {"vacuum", false, true, true},
      {"update T set A = 1; VACUUM (ANALYZE) T", false, true, true},
      {"VACUUM INTO 'copy.mdb'", false, false, true},
      {"select vacuum from T", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    // An empty result means that the statement may run, so the negation turns the returned text
    // into the yes or no of the table. Only the fact of a refusal is checked here; the wording is
    // left to the tests that follow.
    EXPECT_EQ(!ClientSqlRefusal(c.sql, Dialect::Sqlite, c.query).empty(), c.refused);
    // The same text and flag once more, read by PostgreSQL's rules. A row that passes on SQLite
    // alone shows that the reason lies in the engine and not in the statement's structure.
    EXPECT_EQ(!ClientSqlRefusal(c.sql, Dialect::Postgres, c.query).empty(), c.refused_on_postgres);
  }
}

// On PostgreSQL a client statement acts on its account set's data and schema only: what
// would change the connection that every later request shares, or reach beyond the set, is
// refused, naming what it is; the same words elsewhere, and the statements that act on the
// set's own tables, are not.
TEST(ClientSqlRefusal, KeepsPostgresStatementsOffTheConnection) {
  // Pairs a statement with a fragment of the refusal it must draw. Harmless statements that use
  // the same words stand next to the refused ones, so that a rule made too broad fails just as one
  // made too narrow does. Anyone who tightens a rule should add a row of each sort.
  struct Case {
    const char* sql;
    // Matched as a substring with regard to case, so it also fixes how the message spells things:
    // "set search_path" has to be reported as SET, and SET_CONFIG as set_config. A fragment may be
    // shorter than the name in the statement, as "replication_slot" is for the function that
    // creates a slot.
    const char* names;  // what the refusal names; nullptr: not refused
  } cases[] = {
      {"SET client_encoding TO 'UTF8'", "SET"},
      {"set search_path to pg_catalog", "SET"},
      {"update DistrictCode set DistName = 'x'; SET LOCAL synchronous_commit = off", "SET"},
      {"/* note */ RESET ALL", "RESET"},
      {"discard all", "DISCARD"},
      {"DEALLOCATE ALL", "DEALLOCATE"},
      {"execute _PLAN0x1", "EXECUTE"},
      {"explain analyze execute p", "EXECUTE"},
      {"explain (analyze, buffers) execute p", "EXECUTE"},
      {"create table t as execute ledger_p2('x', 1)", "EXECUTE"},
      {"CREATE TABLE IF NOT EXISTS t (a, b) AS EXECUTE p (1) WITH NO DATA", "EXECUTE"},
      {"create table t as/**/execute p", "EXECUTE"},
      {"explain analyze create table t as execute p", "EXECUTE"},
      {"explain (analyze) create table t as execute p", "EXECUTE"},
      {"explain verbose execute p", "EXECUTE"},
      {"select 1; create table t as execute p", "EXECUTE"},
      {"create table t as execute \"ledger_p2\"", "EXECUTE"},
      {"explain analyze execute\np", "EXECUTE"},
      {"listen x", "LISTEN"},
      {"unlisten *", "UNLISTEN"},
      {"notify x", "NOTIFY"},
      {"load 'plpgsql'", "LOAD"},
      {"do $$ begin perform 1; end $$", "DO"},
      {"checkpoint", "CHECKPOINT"},
      {"copy DistrictCode to '/tmp/x'", "COPY"},
      {"COPY DistrictCode FROM PROGRAM 'id'", "COPY"},
      {"declare c cursor with hold for select 1", "DECLARE"},
      {"create function f() returns int language sql as 'select 1'", "CREATE FUNCTION"},
      {"Create Or Replace Function f() returns int language sql as 'select 1'", "CREATE FUNCTION"},
      {"drop function jet_len(text)", "DROP FUNCTION"},
      {"alter function jet_len(text) owner to x", "ALTER FUNCTION"},
      {"create procedure p() language sql as 'select 1'", "CREATE PROCEDURE"},
      {"create schema ledger", "CREATE SCHEMA"},
      {"create extension dblink", "CREATE EXTENSION"},
      {"create trusted procedural language x", "CREATE LANGUAGE"},
      {"alter role current_user password 'x'", "ALTER ROLE"},
      {"alter user ledger set search_path = x", "ALTER USER"},
      {"alter database ledger_test set synchronous_commit = off", "ALTER DATABASE"},
      {"alter system set fsync = off", "ALTER SYSTEM"},
      {"create temp table DistrictCode (like public.DistrictCode including all)", "temporary"},
      {"CREATE GLOBAL TEMPORARY TABLE x (a int)", "temporary"},
      {"create or replace temp view GenericConfig as select * from public.GenericConfig where 1=0", "temporary"},
      {"select * into temp x from DistrictCode", "temporary"},
      {"create table pg_temp.DistrictCode (a int)", "pg_temp"},
      {"select * from \"pg_temp\".x", "pg_temp"},
      {"select set_config('client_encoding', 'UTF8', 1=0)", "set_config"},
      {"select pg_catalog.SET_CONFIG('a', 'b', false)", "set_config"},
      {"select \"set_config\"('a', 'b', false)", "set_config"},
      {"select count(pg_terminate_backend(pid)) from pg_stat_activity where pid <> pg_backend_pid()",
       "pg_terminate_backend"},
      {"select pg_cancel_backend(1)", "pg_cancel_backend"},
      {"select pg_reload_conf()", "pg_reload_conf"},
      {"select pg_advisory_lock(1)", "pg_advisory_lock"},
      {"select pg_try_advisory_lock_shared(1)", "pg_try_advisory_lock_shared"},
      {"select pg_advisory_unlock_all()", "pg_advisory_unlock_all"},
      {"select pg_read_file('/etc/passwd')", "pg_read_file"},
      {"select pg_ls_dir('.')", "pg_ls_dir"},
      {"select lo_import('/etc/passwd')", "lo_import"},
      {"select lo_export(1, '/tmp/x')", "lo_export"},
      {"select query_to_xml('select set_config(''a'', ''b'', false)', true, true, '')", "query_to_xml"},
      {"select * from ts_stat('select 1')", "ts_stat"},
      {"create view v as select set_config('a', 'b', false)", "set_config"},
      {"alter table DistrictCode alter column DistName set default pg_reload_conf()::text", "pg_reload_conf"},
      {"update pg_settings set setting = 'UTF8' where name = 'client_encoding'", "pg_settings"},
      {"select pg_create_logical_replication_slot('s', 'test_decoding')", "replication_slot"},
      {"select count(U&\"pg\\005fterminate\\005fbackend\"(pid)) from pg_stat_activity", "Unicode escapes"},
      {"select u&\"set\\005fconfig\"('role', 'x', 1=0)", "Unicode escapes"},
      {"create operator #@# (rightarg = bigint, function = 'pg_advisory_lock')", "CREATE OPERATOR"},
      {"create aggregate sneak(text, boolean) (sfunc = 'set_config', stype = text)", "CREATE AGGREGATE"},
      {"alter aggregate sneak(text, boolean) owner to x", "ALTER AGGREGATE"},
      {"grant pg_read_server_files to current_user", "GRANT of a role"},
      {"GRANT ledger_set1, ledger_set2 TO ledger_set3 WITH ADMIN OPTION", "GRANT of a role"},
      {"revoke admin option for ledger_set1 from ledger_set2", "REVOKE of a role"},
      {"reassign owned by current_user to ledger_set2", "REASSIGN OWNED"},
      // Literals as PostgreSQL reads them: a piece that continues an E'' literal on a later
      // line has backslash escapes.
      {"SELECT E'x'\n'\\' ' ; DEALLOCATE ALL; --'", "DEALLOCATE"},
      // Privileges on anything but the set's tables and sequences.
      {"revoke connect on database ledger_test from public, current_user", "REVOKE ON DATABASE"},
      {"grant create on schema public to ledger_set2", "GRANT ON SCHEMA"},
      {"revoke execute on function jet_len(text) from public", "REVOKE ON FUNCTION"},
      {"REVOKE GRANT OPTION FOR EXECUTE ON FUNCTION jet_len(text) FROM ledger_set2", "REVOKE ON FUNCTION"},
      {"grant execute on procedure p() to ledger_set2", "GRANT ON PROCEDURE"},
      {"grant execute on routine r to ledger_set2", "GRANT ON ROUTINE"},
      {"grant execute on all functions in schema public to ledger_set2", "GRANT ON ALL FUNCTIONS"},
      {"revoke execute on all procedures in schema public from ledger_set2", "REVOKE ON ALL PROCEDURES"},
      {"grant all on all routines in schema public to ledger_set2", "GRANT ON ALL ROUTINES"},
      {"grant usage on language sql to ledger_set2", "GRANT ON LANGUAGE"},
      {"grant create on tablespace pg_default to ledger_set2", "GRANT ON TABLESPACE"},
      {"grant usage on type mood to ledger_set2", "GRANT ON TYPE"},
      {"grant usage on domain code to ledger_set2", "GRANT ON DOMAIN"},
      {"grant usage on foreign data wrapper w to ledger_set2", "GRANT ON FOREIGN DATA WRAPPER"},
      {"grant usage on foreign server s to ledger_set2", "GRANT ON FOREIGN SERVER"},
      {"grant select on large object 47 to ledger_set2", "GRANT ON LARGE OBJECT"},
      {"grant set on parameter work_mem to ledger_set2", "GRANT ON PARAMETER"},
      {"alter default privileges in schema public grant select on tables to ledger_set2", "ALTER DEFAULT PRIVILEGES"},
      {"ALTER DEFAULT PRIVILEGES REVOKE EXECUTE ON FUNCTIONS FROM PUBLIC", "ALTER DEFAULT PRIVILEGES"},
      {"drop owned by current_user", "DROP OWNED"},
      {"DROP OWNED BY ledger_set2 CASCADE", "DROP OWNED"},
      // Unlogged tables and sequences, which lose committed rows in a crash.
      {"alter table DistrictCode set unlogged", "unlogged"},
      {"ALTER TABLE IF EXISTS ONLY DistrictCode SET (fillfactor = 90), SET /* now */ UNLOGGED", "unlogged"},
      {"alter table DistrictCode alter column Memo set default 'x', set unlogged", "unlogged"},
      {"ALTER TABLE ALL IN TABLESPACE pg_default SET UNLOGGED", "unlogged"},
      {"alter sequence s set unlogged", "unlogged"},
      {"create unlogged table Scratch (a int)", "unlogged"},
      {"CREATE UNLOGGED SEQUENCE s", "unlogged"},
      {"create unlogged table Scratch as select * from DistrictCode", "unlogged"},
      {"explain analyze create unlogged table Scratch as select 1", "unlogged"},
      {"select * into unlogged Scratch from DistrictCode", "unlogged"},
      {"select * into unlogged table Scratch from DistrictCode", "unlogged"},
      // The random seed of the session.
      {"select setseed(0.25)", "setseed"},
      {"create view v as select pg_catalog.setseed(0.5)", "setseed"},
      // The XML functions and type, which no cancel stops.
      {"UPDATE DistrictCode SET Memo='x' WHERE xpath('count(//x)', ('<r>'||repeat('<x/>',3)||'</r>')::xml) IS NOT NULL",
       "xpath"},
      {"select xpath_exists('/a', '<a/>')", "xpath_exists"},
      {"select pg_catalog.xpath('/a', Memo) from DistrictCode", "xpath"},
      {"select \"xpath\" /* c */ ('/a', Memo) from DistrictCode", "xpath"},
      {"SELECT XMLPARSE (DOCUMENT '<a/>')", "xmlparse"},
      {"select xmlserialize(content '<a/>' as text)", "xmlserialize"},
      {"select xmlelement(name a, 'b')", "xmlelement"},
      {"select xmlforest(DistName) from DistrictCode", "xmlforest"},
      {"select xmlconcat('<a/>', '<b/>')", "xmlconcat"},
      {"select xmlagg(DistName order by DistName) from DistrictCode", "xmlagg"},
      {"select xmlpi(name php)", "xmlpi"},
      {"select xmlroot('<a/>', version '1.0')", "xmlroot"},
      {"select xmlcomment('c')", "xmlcomment"},
      {"select xmltext('t')", "xmltext"},
      {"select 1 where xmlexists('//a' passing by ref '<a/>')", "xmlexists"},
      {"select xml_is_well_formed('<a/>'), xml_is_well_formed_document('<a/>')", "xml_is_well_formed"},
      {"select xml_is_well_formed_content('<a/>')", "xml_is_well_formed_content"},
      {"select * from xmltable('/r' passing '<r/>' columns a int path 'a')", "xmltable"},
      {"select table_to_xml('DistrictCode', true, false, '')", "table_to_xml"},
      {"select table_to_xmlschema('DistrictCode', true, false, '')", "table_to_xmlschema"},
      {"select schema_to_xml_and_xmlschema('public', true, false, '')", "schema_to_xml_and_xmlschema"},
      {"select database_to_xml(true, false, '')", "database_to_xml"},
      {"select '<a/>'::xml", "xml type"},
      {"select cast('<a/>' as XML)", "xml type"},
      {"select xml '<a/>'", "xml type"},
      {"select xml('<a/>')", "xml type"},
      {"select '<a/>'::pg_catalog.xml is document", "xml type"},
      {"select '<a/>'::\"xml\"", "xml type"},
      {"select '{}'::xml[], '{}'::_xml", "xml type"},
      {"create table Scratch (a int, Doc xml not null)", "xml type"},
      {"alter table DistrictCode add column Doc xml", "xml type"},
      {"alter table DistrictCode alter column Memo type xml using Memo::text::xml", "xml type"},
      {"create domain Doc as xml", "xml type"},
      // Writes to pg_settings, and views of it, which its rule makes writes.
      {"update pg_settings set setting = 'UTF8' where name = 'client_encoding'", "pg_settings"},
      {"UPDATE pg_catalog.pg_settings SET setting = 'off' WHERE name = 'synchronous_commit'", "pg_settings"},
      {"update only \"pg_settings\" set setting = '1' where name = 'extra_float_digits'", "pg_settings"},
      {"insert into pg_settings (name, setting) values ('a', 'b')", "pg_settings"},
      {"delete from pg_catalog.pg_settings", "pg_settings"},
      {"merge into pg_settings s using DistrictCode d on s.name = d.DistCode when matched then update set setting = "
       "d.DistName",
       "pg_settings"},
      {"with w as (update pg_settings set setting = 'x' where name = 'search_path' returning name) select * from w",
       "pg_settings"},
      {"create rule r as on update to DistrictCode do also update pg_settings set setting = new.DistName where name = "
       "'search_path'",
       "pg_settings"},
      {"create view ps as select * from pg_settings", "view of pg_settings"},
      {"create or replace view ps as select name, setting from pg_catalog.pg_settings", "view of pg_settings"},
      {"create rule \"_RETURN\" as on select to Scratch do instead select * from pg_settings", "view of pg_settings"},
      // The temporary schemas by each of their names.
      {"select * from PG_TEMP.x", "pg_temp"},
      {"select * from pg_temp_3.x", "pg_temp_3"},
      {"select * from \"pg_toast_temp_12\".x", "pg_toast_temp_12"},
      {"grant select on all tables in schema pg_temp to ledger_set2", "pg_temp"},
      // The server's own schema, where its commits leave their marks, by each spelling.
      {"delete from ledger_server.commit_mark", "ledger_server"},
      {"update \"ledger_server\".commit_mark set seq = 0", "ledger_server"},
      {"select * from LEDGER_SERVER.commit_mark", "ledger_server"},
      {"drop table ledger_server.commit_mark", "ledger_server"},
      // The statements' own effect on the set, and the same words where they act on nothing.
      {"grant select on DistrictCode to ledger_set2", nullptr},
      {"GRANT ALL PRIVILEGES ON ALL TABLES IN SCHEMA public TO ledger_set2", nullptr},
      {"revoke grant option for update (DistName) on DistrictCode from ledger_set2", nullptr},
      {"GRANT SELECT ON DistrictCode TO PUBLIC", nullptr},
      {"grant select on table DistrictCode, public.GenericConfig to ledger_set2", nullptr},
      {"grant usage, select on sequence s to ledger_set2", nullptr},
      {"revoke all on all sequences in schema public from ledger_set2", nullptr},
      {"GRANT SELECT (DistName, Memo), UPDATE (Memo) ON DistrictCode TO ledger_set2", nullptr},
      {"grant select on type to ledger_set2", nullptr},  // a table named "type"
      {"grant select on schema.t, domain to ledger_set2", nullptr},
      {"select * from pg_settings", nullptr},
      {"UPDATE DistrictCode SET Memo=(SELECT setting FROM pg_settings WHERE name='server_version')", nullptr},
      {"select d.DistName, s.setting from DistrictCode d join pg_catalog.pg_settings s on s.name = d.DistCode", nullptr},
      {"delete from DistrictCode where DistCode in (select name from pg_settings)", nullptr},
      {"update DistrictCode set Memo = s.setting from pg_settings s where s.name = 'server_version'", nullptr},
      {"insert into Scratch select setting from pg_settings", nullptr},
      {"create table Settings as select * from pg_settings", nullptr},
      {"select DistName AS pg_temperature from DistrictCode", nullptr},
      {"select pg_temp_x, pg_temp_, pg_tempo from DistrictCode", nullptr},
      {"select * from \"PG_TEMP\".DistrictCode", nullptr},
      {"select * from \"LEDGER_SERVER\".DistrictCode", nullptr},
      {"create table xml_data (a int)", nullptr},
      {"insert into xml_data (a) values (1)", nullptr},
      {"create index xml_index on xml_data (a)", nullptr},
      {"create table Scratch (a int references public.xml_data (a))", nullptr},
      {"select xml_data, XmlText, d.xml from DistrictCode as d", nullptr},
      {"select * from DistrictCode as xml_alias (a)", nullptr},
      {"update DistrictCode set Memo = 'xpath(''//x'')::xml'", nullptr},
      {"select setseed from DistrictCode", nullptr},
      {"alter table DistrictCode set logged", nullptr},
      {"update DistrictCode set unlogged = 1", nullptr},
      {"insert into unlogged (a) values (1)", nullptr},
      {"create materialized view ps as select * from pg_settings", nullptr},
      {"select 'x'\n'; DEALLOCATE ALL; --'", nullptr},
      {"select E'\\\\'\n'; DEALLOCATE ALL; --'", nullptr},
      {"update DistrictCode set DistName = 'x' where DistCode = 'set'", nullptr},
      {"select 'set_config', \"Reset\" from DistrictCode", nullptr},
      {"select * from pg_settings where name = 'search_path'", nullptr},
      {"select pg_advisory_xact_lock(1)", nullptr},
      {"select pg_try_advisory_xact_lock(1)", nullptr},
      {"create table Scratch (Temp int)", nullptr},
      {"insert into DistrictCode (DistCode) select Temp from Scratch", nullptr},
      {"create trigger t after insert on DistrictCode for each row execute function suppress_redundant_updates_trigger()",
       nullptr},
      {"CREATE TRIGGER t BEFORE UPDATE ON DistrictCode FOR EACH ROW EXECUTE PROCEDURE suppress_redundant_updates_trigger()",
       nullptr},
      {"create event trigger e on ddl_command_start execute function f()", nullptr},
      {"grant select, execute on DistrictCode to public", nullptr},
      {"select d.execute, 'execute p', \"execute\" from DistrictCode as d -- execute p", nullptr},
      {"create table Scratch (execute int)", nullptr},
      {"select execute from DistrictCode where execute = 1 order by execute desc", nullptr},
      {"select 1 as execute", nullptr},
      {"create rule r as on update to DistrictCode do also select 1", nullptr},
      {"create view v as select * from DistrictCode", nullptr},
      {"create unique index i on DistrictCode (DistName)", nullptr},
      {"analyze DistrictCode", nullptr},
      {"reindex table DistrictCode", nullptr},
      {"lock table DistrictCode in exclusive mode", nullptr},
      {"alter table DistrictCode set (fillfactor = 90)", nullptr},
      {"select pg_sleep(1)", nullptr},
      {"insert into Temp (a) values (1)", nullptr},
      {"insert into temporary select * from DistrictCode", nullptr},
      {"select dblink_name, pg_ls_dir_count, DistName as set_config from DistrictCode", nullptr},
      {"select U & 1 from DistrictCode", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    // Each row is judged with the flag both ways. The flag limits the number of statements and not
    // their kind, so a single UPDATE or GRANT must get the same answer either time.
    for (bool query : {false, true}) {
      // Kept as text rather than reduced to a yes or no, because the checks below look for words
      // in it and print it when they fail.
      const std::string refusal = ClientSqlRefusal(c.sql, Dialect::Postgres, query);
      // Has to come before the substring search further down: std::string::find must not be given
      // a null pointer.
      if (c.names == nullptr) {
        // Comparing with the empty string, instead of testing empty(), makes a failure print the
        // unexpected refusal. Rows with a semicolon inside a literal come through here with the
        // flag set as well, so they also prove that such a semicolon starts no second statement.
        EXPECT_EQ(refusal, "");
        continue;
      }
      // With the flag set, a text of several statements may be refused for their number before the
      // named reason is reached, so the name is not demanded. The search looks at raw characters
      // and also hits the semicolon inside "do $$ begin perform 1; end $$", which is a single
      // statement. Nothing is lost by that, since the pass with the flag off still checks for
      // "DO".
      if (query && std::string(c.sql).find(';') != std::string::npos) {
        EXPECT_NE(refusal, "");  // a query is one statement
        continue;
      }
      // Shows that the refusal has the right cause. A check for any refusal at all would let a row
      // pass because some unrelated rule happened to catch it.
      EXPECT_NE(refusal.find(c.names), std::string::npos) << refusal;
      // Fixes the wording too: the message has to contain "refused" in lower case, next to the
      // name of what was found.
      EXPECT_NE(refusal.find("refused"), std::string::npos) << refusal;
    }
    // SQLite reads none of them so: its own engine refuses what acts on its connection.
    if (c.names != nullptr && std::string(c.sql).find(';') == std::string::npos) {
      // Runs once per row, outside the loop over the flag. Rows with a semicolon are left out
      // because SQLite's reading can cut them elsewhere: it has no dollar quotes, so in "do $$
      // begin perform 1; end $$" the semicolon ends a statement and "end" begins the next, which
      // is a matter of transaction control and not of this table.
      EXPECT_EQ(ClientSqlRefusal(c.sql, Dialect::Sqlite, false), "");
    }
  }
}

// XML reaches PostgreSQL's XML parser by its syntax as well as by its names: each form of
// the grammar that reads or makes XML is refused however it is spelt (spacing, comments,
// quoting, pg_catalog), naming XML; a name that only looks like one (an alias, a common
// table expression, a table or column named so) runs. The server checks a client's text
// after the dialect step, so both texts are checked.
TEST(ClientSqlRefusal, RefusesXmlByItsSyntaxAsWellAsItsNames) {
  // Has the same form as the table before, but each row goes through the check twice, as written
  // and as the PostgreSQL rewriter leaves it, and must get the same verdict both times.
  struct Case {
    // The place of a word decides, not the word. "Memo AS xml" names an alias and passes, while
    // "Memo xml" without AS cannot be told from a type followed by a literal and is refused.
    // "xmlrows (x) as materialized (select 2)" in a WITH list defines a name, whereas
    // "xmlconcat('<a/>') as (select 1)" has a literal in its parentheses and is taken for a call.
    const char* sql;
    // The message is put together from the words recognised and not cut from the statement: IS, a
    // comment, NOT, another comment and DOCUMENT must still be reported as "IS NOT DOCUMENT". As
    // neither of the two phrases contains the other, a message that confuses them fails.
    const char* names;  // what the refusal names; nullptr: not refused
  } cases[] = {
      // x IS [NOT] DOCUMENT reads x as XML.
      {"SELECT '<r/>' IS DOCUMENT", "IS DOCUMENT"},
      {"SELECT '<r' IS DOCUMENT", "IS DOCUMENT"},
      {"select 1 where '<r/>' is not document", "IS NOT DOCUMENT"},
      {"select '<r/>' IS /* c */ NOT\n-- d\n DOCUMENT", "IS NOT DOCUMENT"},
      {"update DistrictCode set Memo = 'x' where Memo is document", "IS DOCUMENT"},
      {"select case when '<r/>' is document then 1 end", "IS DOCUMENT"},
      // The SQL-standard forms, spaced, commented, quoted and qualified.
      {"select xmlparse (document '<r/>')", "xmlparse"},
      {"select XMLPARSE/* c */(CONTENT '<r/>' PRESERVE WHITESPACE)", "xmlparse"},
      {"select xmlparse\n-- c\n(content '<r/>')", "xmlparse"},
      {"select pg_catalog.xmlparse(content '<r/>')", "xmlparse"},
      {"select \"xmlparse\"('<r/>')", "xmlparse"},
      {"select xmlserialize(document '<r/>' as text)", "xmlserialize"},
      {"select xmlconcat('<a/>', '<b/>')", "xmlconcat"},
      {"select xmlelement(name a, xmlattributes('b' as c), 'd')", "xmlelement"},
      {"select xmlforest('a' as b)", "xmlforest"},
      {"select xmlpi(name php, 'x')", "xmlpi"},
      {"select xmlroot(xmlparse(document '<r/>'), version '1.0', standalone yes)", "xmlroot"},
      {"select 1 where xmlexists('//a' passing by value '<a/>')", "xmlexists"},
      {"select xmlagg(x) from DistrictCode", "xmlagg"},
      {"select * from xmltable(xmlnamespaces('u' as n), '/r' passing '<r/>' columns a int path 'a')", "xmltable"},
      {"select * from DistrictCode, lateral xmltable('/r' passing '<r/>' columns a text) as x", "xmltable"},
      // The type in every place that takes one.
      {"select '<r/>'::xml", "xml type"},
      {"select '<r/>' :: /* c */ xml", "xml type"},
      {"select '<r/>'::\"xml\"", "xml type"},
      {"select '<r/>'::pg_catalog.xml", "xml type"},
      {"select '<r/>'::\"pg_catalog\".\"xml\"", "xml type"},
      {"select '{}'::xml[]", "xml type"},
      {"select '{}'::pg_catalog._xml", "xml type"},
      {"select cast('<r/>' as xml)", "xml type"},
      {"select CAST((select Memo from DistrictCode limit 1) AS pg_catalog.xml)", "xml type"},
      {"select cast('{}' as xml[])", "xml type"},
      {"select treat('<r/>' as xml)", "xml type"},
      {"select xml '<r/>'", "xml type"},
      {"select xml E'<r/>'", "xml type"},
      {"select xml $$<r/>$$", "xml type"},
      {"select pg_catalog.xml '<r/>'", "xml type"},
      {"select \"xml\" '<r/>'", "xml type"},
      {"select xml('<r/>')", "xml type"},
      {"select * from xml('<r/>')", "xml type"},
      {"select * from json_to_record('{\"a\":\"<r/>\"}') as x(a xml)", "xml type"},
      {"select * from json_to_recordset('[]') as (a int, b pg_catalog.xml)", "xml type"},
      {"create table Scratch (a int, Doc xml)", "xml type"},
      {"create table Scratch (Doc \"xml\" not null, Docs xml[])", "xml type"},
      {"select '<r/>'::[xml]", "xml type"},  // a name in brackets, which the dialect step quotes
      {"create table Scratch of xml", "xml type"},
      {"alter table DistrictCode add Doc xml", "xml type"},
      {"alter table DistrictCode alter column Memo set data type xml", "xml type"},
      {"create domain Doc as xml", "xml type"},
      {"create domain Doc xml", "xml type"},
      {"create domain Docs as pg_catalog._xml", "xml type"},
      {"create type Pair as (a int, b xml)", "xml type"},
      {"alter type Pair add attribute c xml", "xml type"},
      {"create cast (text as xml) with inout", "xml type"},
      {"create sequence s as xml", "xml type"},
      {"select Memo xml from DistrictCode", "xml type"},  // an alias without AS: no telling it from a type
      {"select 1, xml '<r/>'", "xml type"},
      {"select 1 is distinct from xml '<r/>'", "xml type"},
      {"select substring('a' from xml '<r/>')", "xml type"},
      {"select 1 from DistrictCode as xml where 1 is distinct from xml E'<r/>'", "xml type"},
      {"select 1 is distinct from xmlparse(document '<r/>')", "xmlparse"},
      {"select xml U&'<r/>'", "xml type"},
      {"select * from DistrictCode, xml('<r/>')", "xml type"},
      {"select 1 from DistrictCode where xml = 1", "xml type"},  // a column so named: no telling
      {"WITH xml AS (select 1) SELECT '<r/>'::xml FROM xml", "xml type"},
      // The functions that read a value of a type given by number or name.
      {"select array_in('{<r/>}', 142, -1)", "array_in"},
      {"select pg_catalog.record_in('(x)', 'Pair'::regtype, -1)", "record_in"},
      {"select pg_input_is_valid('<r', 'xml')", "pg_input_is_valid"},
      // A name that looks like a CTE's but calls: the parse of WITH does not pass it.
      {"with x as (select 1), xmlconcat('<a/>') as (select 1) select 1", "xmlconcat"},
      {"select * from json_to_record('{}') as (a int), xmlconcat('<r/>') as (b int)", "xmlconcat"},
      // Names: an alias after AS, a common table expression, a table or column named so.
      {"select DistCode, DistName, Memo AS xml from DistrictCode", nullptr},
      {"select Memo as \"xml\", DistName as _xml from DistrictCode as xml", nullptr},
      {"select xml.DistName from DistrictCode xml_d, DistrictCode as xml where xml.DistCode = xml_d.DistCode", nullptr},
      {"select * from DistrictCode as xml (a, b)", nullptr},
      {"WITH xmlrows (DistCode, DistName) AS (select DistCode, DistName from DistrictCode) SELECT * FROM xmlrows",
       nullptr},
      {"with recursive xmlrows(n) as (select 1 union all select n + 1 from xmlrows where n < 3) select * from xmlrows",
       nullptr},
      {"with a as (select 1), xmlrows (x) as materialized (select 2), xml as not materialized (select 3) "
       "select * from a, xmlrows, xml",
       nullptr},
      {"insert into DistrictCode (DistCode) with xmlrows (c) as (select 'x') select c from xmlrows", nullptr},
      {"select * from xml", nullptr},
      {"select xml, a from DistrictCode, xml as x where x.a = 1", nullptr},
      {"select a, xml from DistrictCode, xml join xml as x2 on true", nullptr},
      {"select * from DistrictCode join xml on xml.a = DistrictCode.DistCode", nullptr},
      {"update xml set a = 1", nullptr},
      {"create table xml (a int)", nullptr},
      {"insert into xml (a) values (1)", nullptr},
      {"select d.xml, d.\"xml\" from DistrictCode d", nullptr},
      {"select cast(Memo as text) as xml from DistrictCode", nullptr},
      {"select 'is document', \"document\", DistName as document from DistrictCode", nullptr},
      {"select * from DistrictCode where Memo is not null", nullptr},
      {"select DistName as xmlparse, xmlparse from DistrictCode", nullptr},
      {"select array_length(array[1], 1), record from DistrictCode", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    // The rewriter can change what the check sees: in "select '<r/>'::[xml]" the brackets become
    // "xml" in double quotes, and the type must be recognised in both spellings. The allowed rows
    // gain from this as well, since quoting or renaming by the rewriter must not make a harmless
    // name look like XML. The braced list keeps both strings alive until the loop ends.
    for (const std::string& text : {std::string(c.sql), PostgresDialect(c.sql)}) {
      // The flag is always true here, so each row has to be a single statement. CREATE, UPDATE and
      // INSERT rows still fit, because the flag does not ask for a SELECT.
      const std::string refusal = ClientSqlRefusal(text, Dialect::Postgres, true);
      if (c.names == nullptr) {
        // Prints the text that was actually checked. The trace above shows only the original,
        // which would not tell whether the written or the rewritten form failed.
        EXPECT_EQ(refusal, "") << text;
        // Goes on to the second text of the same row, not to the next row.
        continue;
      }
      // Prints text and message together, since a wrong name can come from the rewriting as well
      // as from the check.
      EXPECT_NE(refusal.find(c.names), std::string::npos) << text << ": " << refusal;
      // The search is case-sensitive, so a lower-case "xmlparse" or "xml type" in the message does
      // not satisfy it. The message must say XML in capitals as well, which matters most for IS
      // DOCUMENT, where the client's statement may not mention XML at all.
      EXPECT_NE(refusal.find("XML"), std::string::npos) << refusal;
      // The same wording as for the other PostgreSQL refusals, so the XML rules cannot drift into
      // a message style of their own.
      EXPECT_NE(refusal.find("refused"), std::string::npos) << refusal;
    }
  }
}

}  // namespace
