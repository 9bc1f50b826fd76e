// The same cases on an SQLite file and on PostgreSQL through ODBC.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>
#include <type_traits>

#include "platform/db/client_sql.h"
#include "platform/db/db.h"
#include "platform/db/postgres/pg_link.h"
#include "platform/process.h"
#include "platform/text.h"
#include "tests/platform/db_test_util.h"
#include "tests/support/db_fixture.h"

namespace {

using dbtest::Col;
using dbtest::TestDb;
using dbtest::Which;
using plat::db::DbError;
using plat::db::RecordsetType;
using plat::db::Value;

class EngineTest : public ::testing::TestWithParam<Which> {
 protected:
  void SetUp() override {
    std::string skip;
    t_ = TestDb::Open(GetParam(), skip);
    if (!t_) GTEST_SKIP() << skip;
    t_->Create("Kv", {{"K", "T20"}, {"N", "D"}, {"V", "T40"}, {"Flag", "Y"}, {"Qty", "L"}},
               {"K", "N"});
  }

  plat::db::Database& db() { return t_->db(); }
  bool sqlite() const { return GetParam() == Which::Sqlite; }

  // The bound statements of the server, identifiers in the engine's case.
  void Put(const std::string& k, double n, const std::string& v, int flag = 0, int qty = 0) {
    std::string sql = "INSERT INTO " + t_->Id("Kv") + " (" + t_->Id("K") + ", " + t_->Id("N") +
                      ", " + t_->Id("V") + ", " + t_->Id("Flag") + ", " + t_->Id("Qty") +
                      ") VALUES (?, ?, ?, ?, ?)";
    EXPECT_EQ(db().ExecuteBound(sql, {Value::Text(k), Value::Double(n), Value::Text(v),
                                      Value::Long(flag), Value::Long(qty)}),
              1);
  }
  // The value of V at key (k, n), or "<none>".
  std::string Get(const std::string& k, double n) {
    auto rs = db().QueryBound("SELECT " + t_->Id("V") + " FROM " + t_->Id("Kv") + " WHERE " +
                                  t_->Id("K") + " = ? AND " + t_->Id("N") + " = ?",
                              {Value::Text(k), Value::Double(n)}, RecordsetType::ForwardOnly);
    if (rs->IsEOF()) return "<none>";
    Value v = rs->GetValue(0);
    return v.IsNull() ? "<null>" : v.AsText();
  }
  // V of every row the Jet query selects, in key order.
  std::vector<std::string> JetValues(const std::string& where) {
    auto rs = t_->JetQuery("select V from Kv where " + where + " order by K, N",
                           RecordsetType::Snapshot);
    std::vector<std::string> out;
    for (auto& row : dbtest::AllRows(*rs)) out.push_back(row[0]);
    return out;
  }

  std::unique_ptr<TestDb> t_;
};

TEST_P(EngineTest, LiteralsKeepQuotesAndDoubleQuotes) {
  t_->Jet("insert into Kv (K, N, V) values (\"O'Brien\", 1, \"say \"\"hi\"\"\")");
  t_->Jet("insert into Kv (K, N, V) values ('it''s', 2, 'a \"b\" c')");
  EXPECT_EQ(Get("O'Brien", 1), "say \"hi\"");
  EXPECT_EQ(Get("it's", 2), "a \"b\" c");
  EXPECT_EQ(JetValues("K = \"O'Brien\""), std::vector<std::string>{"say \"hi\""});
  // A double-quoted value is a value, never the column of that name.
  t_->Jet("insert into Kv (K, N, V) values (\"V\", 3, \"K\")");
  EXPECT_EQ(JetValues("V = \"K\""), std::vector<std::string>{"K"});
}

TEST_P(EngineTest, EmptyTextAndSingleBlankKeysThroughBoundStatements) {
  Put("", 1, "");
  Put(" ", 2, " ");
  EXPECT_EQ(Get("", 1), "");
  EXPECT_EQ(Get(" ", 2), " ");
  EXPECT_EQ(Get("", 3), "<none>");
  std::string update = "UPDATE " + t_->Id("Kv") + " SET " + t_->Id("V") + " = ? WHERE " +
                       t_->Id("K") + " = ?";
  EXPECT_EQ(db().ExecuteBound(update, {Value::Text("z"), Value::Text("missing")}), 0);
  // Trailing blanks do not count on either engine (TEXT COLLATE RTRIM, BPCHAR): "" and " "
  // compare equal, and each text stays as written.
  EXPECT_EQ(db().ExecuteBound(update, {Value::Text("z"), Value::Text("")}), 2);
  EXPECT_EQ(Get(" ", 1), "z");
  EXPECT_EQ(Get("", 2), "z");
}

TEST_P(EngineTest, StarPatternsAndStarValues) {
  Put("a", 1, "MYDOC1");
  Put("b", 1, "*");
  Put("c", 1, "A*");
  Put("d", 1, "ABC");
  EXPECT_EQ(JetValues("V like \"*DOC*\""), std::vector<std::string>{"MYDOC1"});
  EXPECT_EQ(JetValues("V like 'A*'"), (std::vector<std::string>{"A*", "ABC"}));
  EXPECT_EQ(JetValues("V = '*'"), std::vector<std::string>{"*"});
  EXPECT_EQ(JetValues("V = \"A*\""), std::vector<std::string>{"A*"});
  t_->Jet("delete * from Kv where V like \"A*\"");
  EXPECT_EQ(JetValues("1 = 1"), (std::vector<std::string>{"MYDOC1", "*"}));
}

// Client SQL's LIKE on both engines: a GBK double-byte character is one character and
// never a letter, single-byte letters match without regard to case, * and ? (as % and _)
// are the wildcards, a backslash is a character like any other.
TEST_P(EngineTest, LikeMatchesCharactersAsTheDialectDoes) {
  const char* const texts[] = {"Alpha", "ALPHA two", "中文乤", "丄东", "考试", "市区", "城市",
                               "C:\\dir", "100%", "1000", "ＡＢ", "a_b", "axb"};
  for (int i = 0; i < 13; ++i) Put("L", i + 1, plat::Utf8ToGbk(texts[i]));
  struct Case {
    const char* where;
    const char* rows;  // the numbers of the texts above that match
  } cases[] = {
      {"V like \"*a\"", "1"},  // not 中文乤, whose second byte of 乤 is the letter a
      {"V like \"*乤\"", "3"},
      {"V like \"乤东\"", ""},  // not 丄东, whose second byte of 丄 is the letter A
      {"V like '%试'", "5"},     // not 市区 or 城市
      {"V like \"*市*\"", "6 7"},
      {"V like \"?东\"", "4"},
      {"V like \"中?乤\"", "3"},
      {"V like \"??\"", "4 5 6 7 11"},
      {"V like \"alpha*\"", "1 2"},
      {"V not like \"alpha*\" and V like \"a*\"", "12 13"},
      {"V like \"ａｂ\"", ""},  // full-width letters are no single-byte letters
      {"V like \"C:\\d*\"", "8"},
      {"V like \"100%\"", "9 10"},
      {"V like \"a_b\"", "12 13"},
      {"V like \"a!_b\" escape \"!\"", "12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    auto rs = t_->JetQuery(plat::Utf8ToGbk(std::string("select N from Kv where ") + c.where + " order by N"),
                           RecordsetType::Snapshot);
    std::string rows;
    for (auto& row : dbtest::AllRows(*rs)) rows += (rows.empty() ? "" : " ") + row[0];
    EXPECT_EQ(rows, c.rows);
  }
}

// The Jet functions of client SQL give the same answers on both engines; texts count
// their GBK bytes.
TEST_P(EngineTest, JetFunctionsAnswerAlike) {
  db().Begin();
  ASSERT_EQ(plat::db::EnsureJetFunctions(db()), "");
  db().Commit();
  Put("f", 1234.5, "ABCDEF");
  Put("g", 2, plat::Utf8ToGbk("中文乤"));
  t_->Jet("insert into Kv (K, N, V, Qty) values ('n', 3, null, null)");
  struct Case {
    const char* expr;
    const char* result;
  } cases[] = {
      {"Nz((select V from Kv where K = 'n'), \"none\")", "none"},
      {"Nz((select V from Kv where K = 'n'))", ""},
      {"Nz(V, \"none\")", "ABCDEF"},
      {"Nz((select Qty from Kv where K = 'n'), 0) + 1", "1"},
      {"Nz((select Qty from Kv where K = 'n')) + 1", "1"},
      {"Mid(V, 2, 3)", "BCD"},
      {"Mid(V, 5)", "EF"},
      {"Mid(V, 9, 2)", ""},
      {"Mid(V, 0, 2)", "AB"},
      {"Left(V, 2)", "AB"},
      {"Left(V, -1)", ""},
      {"Right(V, 2)", "EF"},
      {"Right(V, 20)", "ABCDEF"},
      {"Len(V)", "6"},
      {"Len(N)", "6"},
      {"Mid(N, 2, 2)", "23"},
      {"Len(\"中\")", "2"},
      {"Len(Mid(\"中文\", 3, 2))", "2"},
      {"Mid((select V from Kv where K = 'g'), 3, 2)", "文"},
      {"Mid((select V from Kv where K = 'g'), 3)", "文乤"},
      {"Left((select V from Kv where K = 'g'), 4)", "中文"},
      {"Right((select V from Kv where K = 'g'), 2)", "乤"},
      {"Len((select V from Kv where K = 'g'))", "6"},
      {"Val(\" 12 34abc\")", "1234"},
      {"Val(\"-1.5e2x\")", "-150"},
      {"Val(\"abc\")", "0"},
      {"Val(\".5e\")", "0.5"},
      {"Val(N)", "1234.5"},
      {"Format(N, \"0.00\")", "1234.50"},
      {"Format(N, \"#,##0.00\")", "1,234.50"},
      {"Format(0.5, \"#.00\")", ".50"},
      {"Format(-2, \"0\")", "-2"},
      {"Format(-0.001, \"0.00\")", "0.00"},
      {"Format(0.125, \"0.0%\")", "12.5%"},
      {"Format(0.125, \"0.00\")", "0.12"},  // C's rounding of the exact binary value
      {"Format(2.675, \"0.00\")", "2.67"},
      {"Format(1234567890123.4567, \"0.0000\")", "1234567890123.4568"},
      {"Format(N, \"Standard\")", "1,234.50"},
      {"Format(\"12abc\", \"0.0\")", "12.0"},
      {"Format(\"2026-03-04\", \"yyyymmdd\")", "20260304"},
      {"Format(\"20260304-08:09:10\", \"yyyy-mm-dd hh:mm:ss\")", "2026-03-04 08:09:10"},
      {"Format(\"2026-03-04 08:09:10\", \"yy/m/d h:nn\")", "26/3/4 8:09"},
      {"Format(\"2026/3/4\", \"Short Date\")", "2026-03-04"},
      {"Format(\"2026-03-04\", \"yyyy乨mm\")", "2026乨03"},  // 乨's second byte is the letter d
      {"Format(\"no date\", \"yyyy\")", "no date"},
      {"Format(V)", "ABCDEF"},
      {"Format(1234567, \"0,000,000,000\")", "0,001,234,567"},
      {"Format(0, \"#,##0\")", "0"},
      {"Format(0, \"00,000\")", "00,000"},
      {"Format(12.5, \"000,000.0\")", "000,012.5"},
      {"Format(-1234.5, \"$#,##0.00 cr\")", "-$1,234.50 cr"},
      {"Format(0.5, \"#,##0%\")", "50%"},
      {"Format(123456.789, \"#,#\")", "123,457"},
      {"Format(\"2026-03-04 08:09:10\", \"hh:mm h:m m\")", "08:09 8:9 3"},
      {"Format(\"2026-03-04 08:09:10\", \"YYYY-MM-DD HH:NN:SS\")", "2026-03-04 08:09:10"},
      {"Format(\"  2026-03-04\", \"yyyymmdd\")", "20260304"},
      {"Len(Now())", "19"},
      {"Len(Date())", "10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expr);
    auto rs = t_->JetQuery(plat::Utf8ToGbk(std::string("select ") + c.expr + " from Kv where K = 'f'"),
                           RecordsetType::Snapshot);
    ASSERT_FALSE(rs->IsEOF());
    EXPECT_EQ(rs->GetValue(0).AsText(), plat::Utf8ToGbk(c.result));
  }
}

// The Jet functions of the longest texts, in time linear in their length on both engines and
// with the same answers: a format of 780,000 zeros grouped by three, decimals past a double's
// exact value, a date format of 200,000 runs, and Val and Mid of long texts.
TEST_P(EngineTest, JetFunctionsOfLongTextsAnswerAlike) {
  db().Begin();
  ASSERT_EQ(plat::db::EnsureJetFunctions(db()), "");
  db().Commit();
  Put("f", 1, "x");
  // `unit` `count` times: PostgreSQL's repeat, a literal on SQLite (which has no repeat; a
  // replace of each of a long text's characters searches the rest of the text each time
  // under ThreadSanitizer's interceptors).
  auto times = [&](const std::string& unit, int count) {
    if (!sqlite()) return "repeat('" + unit + "', " + std::to_string(count) + ")";
    std::string literal = "'";
    for (int i = 0; i < count; ++i) literal += unit;
    return literal + "'";
  };
  const std::string date = "'2026-03-04 08:09:10'";
  struct Case {
    std::string expr;
    const char* result;
  } cases[] = {
      {"Len(Format(1, '0,' || " + times("0", 780000) + "))", "1040001"},
      {"Right(Format(1, '0,' || " + times("0", 780000) + "), 8)", ",000,001"},
      {"Left(Format(1, " + times("0", 500000) + "), 4)", "0000"},
      {"Len(Format(1.5, '0.' || " + times("0", 600000) + "))", "600002"},
      // The least double's exact value ends at the 1,074th decimal.
      {"Mid(Format(5e-324, '0.' || " + times("0", 1200) + "), 1068, 12)", "447265625000"},
      {"Len(Format(5e-324, '0.' || " + times("0", 1200) + "))", "1202"},
      {"Len(Format(1e308, '#,##0.' || " + times("0", 2000) + "))", "2412"},
      {"Left(Format(1e308, '#,##0.00'), 20)", "100,000,000,000,000,"},
      {"Len(Format(" + date + ", " + times("hm", 100000) + "))", "200000"},
      {"Right(Format(" + date + ", " + times("y-", 100000) + "), 6)", "26-26-"},
      {"Format(" + times(" ", 500000) + " || '2026-03-04', 'yyyymmdd')", "20260304"},
      {"Val(" + times("0", 500000) + " || '12.5')", "12.5"},
      {"Val('1.' || " + times("0", 500000) + " || '1e2')", "100"},
      {"Val(" + times(" ", 500000) + " || '-7')", "-7"},
      {"Mid(" + times("a", 500000) + " || 'bcd', 500002, 2)", "cd"},
      {"Right(" + times("a", 500000) + " || 'bcd', 2)", "cd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expr.substr(0, 60));
    auto rs = t_->JetQuery("select " + c.expr + " from Kv where K = 'f'", RecordsetType::Snapshot);
    ASSERT_FALSE(rs->IsEOF());
    EXPECT_EQ(rs->GetValue(0).AsText(), c.result);
  }
}

// A yes/no column or a bare 1 as a whole condition, also beside BETWEEN.
TEST_P(EngineTest, BareConditions) {
  Put("a", 1, "x", 1, 1);
  Put("b", 1, "y", 0, 2);
  Put("c", 1, "z", 1, 3);
  EXPECT_EQ(JetValues("Flag"), (std::vector<std::string>{"x", "z"}));
  EXPECT_EQ(JetValues("not Flag and Qty > 1"), std::vector<std::string>{"y"});
  EXPECT_EQ(JetValues("Qty between 1 and 2 and Flag"), std::vector<std::string>{"x"});
  EXPECT_EQ(JetValues("Qty between 0 and 1"), std::vector<std::string>{"x"});
  EXPECT_EQ(JetValues("Kv.Flag or 1"), (std::vector<std::string>{"x", "y", "z"}));
}

TEST_P(EngineTest, TrueFalseAndWhereOne) {
  Put("a", 1, "x");
  Put("b", 1, "IT IS TRUE");
  t_->Jet("update Kv set Flag = true where K = \"a\"");
  EXPECT_EQ(JetValues("Flag = true"), std::vector<std::string>{"x"});
  EXPECT_EQ(JetValues("Flag = false"), std::vector<std::string>{"IT IS TRUE"});
  EXPECT_EQ(JetValues("1 and K = 'b'"), std::vector<std::string>{"IT IS TRUE"});
  auto rs = t_->JetQuery("select count(*) from Kv where 1", RecordsetType::Snapshot);
  EXPECT_EQ(rs->GetValue(0).AsLong(), 2);
  t_->Jet("Update Kv set Kv.V = \"N\", Kv.Qty = 4 where 1 and K = 'a'");
  EXPECT_EQ(Get("a", 1), "N");
}

TEST_P(EngineTest, SumAndCount) {
  Put("a", 1, "x", 0, 3);
  Put("b", 1, "y", 0, 4);
  auto rs = t_->JetQuery("select sum(Qty), count(*) from Kv where K <> \"z\"",
                         RecordsetType::Snapshot);
  EXPECT_EQ(rs->GetValue(0).AsLong(), 7);
  EXPECT_EQ(rs->GetValue(1).AsLong(), 2);
}

TEST_P(EngineTest, KeywordColumnNames) {
  t_->Create("Kw", {{"Code", "T10"}, {"Text", "T20"}, {"Type", "T20"}, {"Show", "T20"},
                    {"Row", "L"}, {"Server", "T20"}, {"Position", "T20"}, {"Year", "L"},
                    {"Field", "T20"}},
             {"Code"});
  t_->Jet("insert into Kw (Code, Text, Type, Show, Row, Server, Position, Year, Field) values "
          "(\"1\", \"t\", \"ty\", \"s\", 5, \"srv\", \"p\", 2026, \"f\")");
  t_->Jet("update Kw set Kw.Text = \"t2\", Type = \"ty2\", Kw.Year = 2027 where Code = \"1\"");
  auto rs = t_->JetQuery("select Text, Type, Show, Row, Server, Position, Year, Field from Kw "
                         "where Year = 2027 and Position = 'p' and Row = 5 order by Text",
                         RecordsetType::Snapshot);
  auto rows = dbtest::AllRows(*rs);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"t2", "ty2", "s", "5", "srv", "p", "2027", "f"}));
}

// Every two-byte GBK code, the user-defined areas included.
std::vector<std::string> GbkTexts() {
  std::vector<std::string> out;
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    std::string s;
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      s += static_cast<char>(lead);
      s += static_cast<char>(trail);
    }
    out.push_back(s);
  }
  return out;
}

TEST_P(EngineTest, GbkTextsRoundTripByteForByte) {
  t_->Create("G", {{"Id", "L"}, {"T", "T400"}}, {"Id"});
  std::vector<std::string> texts = GbkTexts();
  std::string insert = "INSERT INTO " + t_->Id("G") + " VALUES (?, ?)";
  for (size_t i = 0; i < texts.size(); ++i) {
    db().ExecuteBound(insert, {Value::Long(static_cast<int32_t>(i)), Value::Text(texts[i])});
  }
  auto rs = db().QueryBound("SELECT " + t_->Id("T") + " FROM " + t_->Id("G") + " ORDER BY " +
                                t_->Id("Id"),
                            {}, RecordsetType::ForwardOnly);
  size_t i = 0;
  for (; !rs->IsEOF(); rs->MoveNext(), ++i) {
    ASSERT_LT(i, texts.size());
    EXPECT_EQ(rs->GetValue(0).AsText(), texts[i]) << "lead byte " << std::hex << (0x81 + i);
  }
  EXPECT_EQ(i, texts.size());
  // A second byte 0x5C right before the closing quote of a literal, and GBK in a key.
  std::string tricky = "\x81\x5C";
  std::string name = "\xD6\xD0\xCE\xC4\x81\x5C";  // two characters, then 0x815C
  t_->Jet("insert into Kv (K, N, V) values ('" + name + "', 1, '" + tricky + "')");
  t_->Jet("insert into Kv (K, N, V) values (\"" + tricky + "\", 2, \"" + name + "\")");
  EXPECT_EQ(Get(name, 1), tricky);
  EXPECT_EQ(Get(tricky, 2), name);
  EXPECT_EQ(JetValues("K = '" + name + "'"), std::vector<std::string>{tricky});
}

TEST_P(EngineTest, DoubleKeysFoundByBoundEquality) {
  const double keys[] = {1.5, 0.1 + 0.2, 1234.5678901234567, -98765.43210987654, 1e-7};
  std::vector<std::string> values;
  for (double k : keys) values.push_back(std::to_string(k));
  for (size_t i = 0; i < values.size(); ++i) Put("k", keys[i], values[i]);
  for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(Get("k", keys[i]), values[i]) << keys[i];
  EXPECT_EQ(Get("k", 0.3), "<none>");
}

TEST_P(EngineTest, SnapshotMovesAndCounts) {
  for (int i = 0; i < 5; ++i) Put("k" + std::to_string(i), i, "v" + std::to_string(i));
  auto rs = t_->JetQuery("select K, V from Kv order by K", RecordsetType::Snapshot);
  EXPECT_EQ(rs->RecordCount(), 5);
  EXPECT_FALSE(rs->IsBOF());
  EXPECT_EQ(rs->GetValue(0).AsText(), "k0");
  rs->MoveLast();
  EXPECT_EQ(rs->GetValue(1).AsText(), "v4");
  rs->MoveNext();
  EXPECT_TRUE(rs->IsEOF());
  EXPECT_THROW(rs->GetValue(0), DbError);
  rs->MovePrev();
  rs->MovePrev();
  EXPECT_EQ(rs->GetValue(0).AsText(), "k3");
  rs->MoveFirst();
  rs->MovePrev();
  EXPECT_TRUE(rs->IsBOF());
  auto empty = t_->JetQuery("select * from Kv where K = 'none'", RecordsetType::Snapshot);
  EXPECT_TRUE(empty->IsEOF());
  EXPECT_TRUE(empty->IsBOF());
  EXPECT_EQ(empty->RecordCount(), 0);
}

TEST_P(EngineTest, ForwardOnlyCountsRowsReached) {
  for (int i = 0; i < 3; ++i) Put("k" + std::to_string(i), i, "v");
  auto rs = t_->JetQuery("select * from Kv order by K", RecordsetType::ForwardOnly);
  EXPECT_GT(rs->RecordCount(), 0);
  EXPECT_EQ(dbtest::AllRows(*rs).size(), 3u);
  EXPECT_THROW(rs->MoveFirst(), DbError);
  auto none = t_->JetQuery("select * from Kv where K = 'x'", RecordsetType::ForwardOnly);
  EXPECT_EQ(none->RecordCount(), 0);
}

TEST_P(EngineTest, ColumnNamesInResultOrder) {
  auto rs = t_->JetQuery("select * from Kv", RecordsetType::Snapshot);
  ASSERT_EQ(rs->FieldCount(), 5);
  std::vector<std::string> names;
  for (int i = 0; i < rs->FieldCount(); ++i) names.push_back(rs->FieldName(i));
  // Created lower case; SQLite and PostgreSQL report the names as created.
  EXPECT_EQ(names, (std::vector<std::string>{"k", "n", "v", "flag", "qty"}));
}

TEST_P(EngineTest, WideRowReadSafely) {
  Put("a", 1, "x", 1, 2);
  auto rs = t_->JetQuery("select *, V, K from Kv", RecordsetType::ForwardOnly);
  ASSERT_EQ(rs->FieldCount(), 7);
  EXPECT_EQ(rs->GetValue(6).AsText(), "a");
  EXPECT_THROW(rs->GetValue(7), DbError);
  EXPECT_THROW(rs->GetValue(-1), DbError);
  EXPECT_THROW(rs->FieldName(7), DbError);
}

TEST_P(EngineTest, LongTextsAndNulls) {
  t_->Create("Big", {{"Id", "L"}, {"T", "T20000"}}, {"Id"});
  std::string big(15000, 'x');
  big += "\xB0\xA1";
  db().ExecuteBound("INSERT INTO " + t_->Id("Big") + " VALUES (?, ?)",
                    {Value::Long(1), Value::Text(big)});
  db().ExecuteBound("INSERT INTO " + t_->Id("Big") + " VALUES (?, ?)", {Value::Long(2), Value()});
  auto rs = db().QueryBound("SELECT " + t_->Id("T") + " FROM " + t_->Id("Big") + " ORDER BY " +
                                t_->Id("Id"),
                            {}, RecordsetType::Snapshot);
  EXPECT_EQ(rs->GetValue(0).AsText(), big);
  rs->MoveNext();
  EXPECT_TRUE(rs->GetValue(0).IsNull());
}

TEST_P(EngineTest, FailuresCarryTheEngineMessage) {
  struct Case {
    std::string sql;
    std::string sqlite_part, pg_part;
  };
  const Case cases[] = {
      {"select * from NoSuchTable", "no such table", "does not exist"},
      {"selec * from Kv", "syntax error", "syntax error"},
      {"insert into Kv (K, N) values ('a', 1), ('a', 1)", "UNIQUE", "duplicate key"},
  };
  for (const Case& c : cases) {
    try {
      t_->Jet(c.sql);
      ADD_FAILURE() << c.sql;
    } catch (const DbError& e) {
      EXPECT_NE(std::string(e.what()).find(sqlite() ? c.sqlite_part : c.pg_part),
                std::string::npos)
          << e.what();
    }
  }
  EXPECT_THROW(db().ExecuteBound("INSERT INTO " + t_->Id("Kv") + " (" + t_->Id("K") +
                                     ") VALUES (?)",
                                 {Value::Text("a"), Value::Text("b")}),
               DbError);
}

TEST_P(EngineTest, TransactionsCommitAndRollBack) {
  db().Begin();
  Put("a", 1, "x");
  db().Rollback();
  EXPECT_EQ(Get("a", 1), "<none>");
  {
    plat::db::Transaction t(db());
    Put("b", 1, "y");
    t.Commit();
  }
  {
    plat::db::Transaction t(db());
    Put("c", 1, "z");
  }
  EXPECT_EQ(Get("b", 1), "y");
  EXPECT_EQ(Get("c", 1), "<none>");
}

// A savepoint undoes its own part of a transaction, also after a failed statement, and
// leaves the rest of the transaction to commit.
TEST_P(EngineTest, SavepointsUndoTheirOwnPartOnly) {
  db().Begin();
  Put("a", 1, "x");
  db().Savepoint("rq");
  Put("b", 1, "y");
  EXPECT_THROW(db().ExecuteBound("INSERT INTO " + t_->Id("NoSuchTable") + " VALUES (1)", {}), DbError);
  db().RollbackToSavepoint("rq");
  db().ReleaseSavepoint("rq");
  db().Savepoint("rq");
  Put("c", 1, "z");
  db().ReleaseSavepoint("rq");
  db().Commit();
  EXPECT_EQ(Get("a", 1), "x");
  EXPECT_EQ(Get("b", 1), "<none>");
  EXPECT_EQ(Get("c", 1), "z");
}

// The driver sets no savepoint of its own: on PostgreSQL a failed statement leaves the
// transaction refusing every statement until it rolls back to a savepoint of the caller's.
TEST_P(EngineTest, OnlyTheCallersSavepointUndoesAFailedStatement) {
  if (sqlite()) GTEST_SKIP() << "a failed statement ends nothing on SQLite";
  db().Begin();
  Put("a", 1, "x");
  db().Savepoint("rq");
  EXPECT_THROW(db().ExecuteBound("INSERT INTO " + t_->Id("NoSuchTable") + " VALUES (1)", {}), DbError);
  EXPECT_THROW(Get("a", 1), DbError);
  db().RollbackToSavepoint("rq");
  EXPECT_EQ(Get("a", 1), "x");
  db().Commit();
  EXPECT_EQ(Get("a", 1), "x");
}

TEST_P(EngineTest, SecondConnectionSharesTheDatabase) {
  auto other = t_->Reopen();
  Put("a", 1, "x");
  other->Execute(sqlite() ? "update Kv set V = 'y'" : "UPDATE KV SET V = 'y'");
  EXPECT_EQ(Get("a", 1), "y");
}

// A reader connection reads what the other connection committed, never what it has not,
// and refuses every write, in bound and in Jet statements.
TEST_P(EngineTest, ReaderConnectionsReadCommittedRowsAndRefuseWrites) {
  plat::db::UseDurableLog(db());
  auto reader = t_->OpenReader();
  Put("a", 1, "x");
  db().Begin();
  Put("b", 1, "uncommitted");
  auto rs = reader->QueryBound("SELECT " + t_->Id("K") + " FROM " + t_->Id("Kv") + " ORDER BY 1", {},
                               RecordsetType::ForwardOnly);
  EXPECT_EQ(dbtest::AllRows(*rs), (std::vector<std::vector<std::string>>{{"a"}}));
  rs.reset();
  db().Rollback();
  const std::string insert = "INSERT INTO " + t_->Id("Kv") + " (" + t_->Id("K") + ", " + t_->Id("N") + ") VALUES (?, ?)";
  EXPECT_THROW(reader->ExecuteBound(insert, {Value::Text("c"), Value::Double(1)}), plat::db::ReadOnlyRefusal);
  EXPECT_THROW(reader->Execute(sqlite() ? "delete from Kv" : "DELETE FROM kv"), plat::db::ReadOnlyRefusal);
  EXPECT_EQ(Get("a", 1), "x");
  EXPECT_EQ(Get("c", 1), "<none>");
}

// A stream reads the rows of a query one at a time, in the same order and with the same
// values as a snapshot, two of one text side by side; it only moves forward.
TEST_P(EngineTest, AStreamReadsTheRowsAsItMoves) {
  Put("a", 1, "x", 1, 5);
  Put("b", 2, " ", 0, 6);
  Put("c", 3, "", 1, 7);
  const std::string sql = "SELECT " + t_->Id("K") + ", " + t_->Id("V") + ", " + t_->Id("Qty") + ", " + t_->Id("N") +
                          " FROM " + t_->Id("Kv") + " WHERE " + t_->Id("Qty") + " > ? ORDER BY " + t_->Id("K");
  auto snapshot = db().QueryBound(sql, {Value::Long(4)}, RecordsetType::Snapshot);
  const auto expected = dbtest::AllRows(*snapshot);
  auto first = db().QueryBound(sql, {Value::Long(4)}, RecordsetType::Stream);
  auto second = db().QueryBound(sql, {Value::Long(5)}, RecordsetType::Stream);
  EXPECT_EQ(first->FieldCount(), 4);
  EXPECT_EQ(first->FieldName(0), snapshot->FieldName(0));
  std::vector<std::vector<std::string>> rows, appended;
  for (; !first->IsEOF(); first->MoveNext()) {
    std::vector<std::string> row, texts;
    for (int i = 0; i < first->FieldCount(); ++i) {
      row.push_back(first->GetValue(i).AsText());
      std::string text;
      first->AppendText(i, text);
      texts.push_back(text);
    }
    rows.push_back(row);
    appended.push_back(texts);
  }
  EXPECT_EQ(rows, expected);
  EXPECT_EQ(appended, expected);
  EXPECT_EQ(first->RecordCount(), 3);
  EXPECT_EQ(dbtest::AllRows(*second).size(), 2u);
  EXPECT_THROW(first->MovePrev(), DbError);
  EXPECT_THROW(first->GetValue(0), DbError);
}

// A snapshot sees the database as it was when it began, whatever commits meanwhile, also
// after a query of it has failed.
TEST_P(EngineTest, ASnapshotSeesOneMoment) {
  plat::db::UseDurableLog(db());
  auto reader = t_->OpenReader();
  Put("a", 1, "before");
  const std::string select = "SELECT " + t_->Id("V") + " FROM " + t_->Id("Kv") + " ORDER BY " + t_->Id("V");
  auto values = [&] {
    auto rs = reader->QueryBound(select, {}, RecordsetType::ForwardOnly);
    return dbtest::AllRows(*rs);
  };
  reader->BeginSnapshot();
  Put("b", 1, "during");
  EXPECT_EQ(values(), (std::vector<std::vector<std::string>>{{"before"}}));
  EXPECT_THROW(reader->Query("SELECT * FROM " + t_->Id("NoSuchTable"), RecordsetType::ForwardOnly), DbError);
  EXPECT_THROW(reader->QueryBound("SELECT * FROM " + t_->Id("NoSuchTable"), {}, RecordsetType::ForwardOnly), DbError);
  Put("c", 1, "after the failure");
  EXPECT_EQ(values(), (std::vector<std::vector<std::string>>{{"before"}}));
  reader->Rollback();
  EXPECT_EQ(values(), (std::vector<std::vector<std::string>>{{"after the failure"}, {"before"}, {"during"}}));
}

TEST_P(EngineTest, TableDefsListTheTables) {
  bool found = false;
  for (const auto& info : db().TableDefs()) {
    if (info.name == "kv") {
      found = true;
      EXPECT_FALSE(info.system);
    }
  }
  EXPECT_TRUE(found);
}

TEST_P(EngineTest, CreateTablesIsAllOrNothing) {
  std::vector<std::string> ddl = {t_->CreateSql("A1", {{"X", "T5"}}, {"X"}),
                                  t_->CreateSql("Kv", {{"X", "T5"}}, {"X"})};
  EXPECT_THROW(plat::db::CreateTables(db(), ddl), DbError);
  EXPECT_THROW(t_->Jet("select * from A1"), DbError);
}

TEST_P(EngineTest, OdbcRefusesTableRecordsets) {
  if (sqlite()) GTEST_SKIP() << "table recordsets are tested on SQLite";
  EXPECT_THROW(db().OpenTable("kv"), DbError);
  Put("a", 1, "x");
  auto rs = t_->JetQuery("select * from Kv", RecordsetType::Dynaset);
  EXPECT_THROW(rs->Edit(), DbError);
}

// Client SQL controls no transaction: each form is refused before it runs (or the engine
// refuses it as it reads it), wherever a client statement or query runs, and leaves no
// transaction open: a row put after it is committed, as another connection sees.
TEST_P(EngineTest, ClientSqlControlsNoTransaction) {
  enum Outcome { kServers, kFails, kRuns };  // refused as the server's own / fails / runs
  struct Case {
    const char* sql;
    Outcome on_sqlite, on_postgres;
  } cases[] = {
      {"begin", kServers, kServers},
      {"BEGIN IMMEDIATE", kServers, kServers},
      {"Begin Exclusive Transaction", kServers, kServers},
      {"begin transaction", kServers, kServers},
      {"BEGIN WORK", kServers, kServers},
      {"start transaction", kServers, kServers},
      {"START  TRANSACTION READ WRITE", kServers, kServers},
      {"commit", kServers, kServers},
      {"COMMIT WORK", kServers, kServers},
      {"commit transaction", kServers, kServers},
      {"end", kServers, kServers},
      {"END TRANSACTION", kServers, kServers},
      {"rollback", kServers, kServers},
      {"ROLLBACK WORK", kServers, kServers},
      {"abort", kServers, kServers},
      {"savepoint x", kServers, kServers},
      {"release x", kServers, kServers},
      {"RELEASE SAVEPOINT x", kServers, kServers},
      {"rollback to x", kServers, kServers},
      {"ROLLBACK TO SAVEPOINT x", kServers, kServers},
      {"prepare transaction 'x'", kServers, kServers},
      {"commit prepared 'x'", kServers, kServers},
      {"rollback prepared 'x'", kServers, kServers},
      {"  -- a note\n\tbegin", kServers, kServers},
      {"/* a note */ begin;", kServers, kServers},
      {";; commit", kServers, kServers},
      {"select 1; begin", kServers, kServers},
      {"select 1;\n/* then */ COMMIT; begin", kServers, kServers},
      // Where the engines read a text apart: as each reads it.
      {"/* one /* two */ begin */", kServers, kRuns},
      {"/* one /* two */ x */ begin", kFails, kServers},
      {"select $$'$$; begin; --'", kRuns, kServers},
      {"select E'\\''; begin; --'", kFails, kServers},
      {"select 1 -- a note\r; begin", kRuns, kServers},
  };
  using Access = plat::db::Database::ClientAccess;
  auto other = t_->Reopen();
  auto reader = t_->OpenReader();
  int n = 0;
  auto committed = [&](plat::db::Database& seen_by) {
    const std::string key = "k" + std::to_string(++n);
    Put(key, 1, "v");
    auto rs = seen_by.QueryBound("SELECT " + t_->Id("V") + " FROM " + t_->Id("Kv") + " WHERE " + t_->Id("K") + " = ?",
                                 {Value::Text(key)}, RecordsetType::ForwardOnly);
    return !rs->IsEOF();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const Outcome expected = sqlite() ? c.on_sqlite : c.on_postgres;
    // A query of more than one statement may be refused as that first.
    auto check = [&](const std::function<void()>& run, const char* where, bool query) {
      SCOPED_TRACE(where);
      try {
        run();
        EXPECT_EQ(expected, kRuns);
      } catch (const DbError& e) {
        const std::string why = e.what();
        EXPECT_NE(expected, kRuns) << why;
        const bool servers = why.find("the server's own") != std::string::npos ||
                             (query && why == plat::db::sql::kOneStatementOnly);
        EXPECT_EQ(servers, expected == kServers) << why;
      }
      EXPECT_TRUE(committed(*other));
    };
    // A statement, in a transaction of its own as the server runs it.
    check(
        [&] {
          plat::db::Transaction transaction(db());
          plat::db::ClientSql client_sql(db(), Access::Statements);
          db().Execute(c.sql);
          client_sql.End();
          transaction.Commit();
        },
        "statement", false);
    // A query alone, in the transaction of others, and on a reader in its snapshot.
    check(
        [&] {
          plat::db::ClientSql client_sql(db(), Access::Query);
          db().Query(c.sql, RecordsetType::Snapshot);
          client_sql.End();
        },
        "query", true);
    check(
        [&] {
          plat::db::Transaction transaction(db());
          plat::db::ClientSql client_sql(db(), Access::Query);
          db().Query(c.sql, RecordsetType::Snapshot);
          client_sql.End();
          transaction.Commit();
        },
        "query in a transaction", true);
    check(
        [&] {
          reader->BeginSnapshot();
          try {
            plat::db::ClientSql client_sql(*reader, Access::Query);
            reader->Query(c.sql, RecordsetType::ForwardOnly);
            client_sql.End();
          } catch (...) {
            reader->Rollback();
            throw;
          }
          reader->Rollback();
        },
        "query on a reader", true);
    EXPECT_TRUE(committed(*reader));
  }
}

// A client's query is one statement that writes nothing, on the read-write connection
// (alone and in the transaction of others, which goes on as before) and on a reader.
TEST_P(EngineTest, AClientQueryIsOneStatementThatWritesNothing) {
  Put("a", 1, "x");
  using Access = plat::db::Database::ClientAccess;
  const std::string kv = t_->Id("Kv");
  struct Case {
    std::string sql;
    bool runs;
  } cases[] = {
      {"select * from " + kv + " where " + t_->Id("K") + " = 'a'; delete from " + kv, false},
      {"select * from " + kv + "; select 1", false},
      {"select * from " + kv + ";", true},
      {"select * from " + kv + " ; -- all of them\n ; /* done */", true},
      {"delete from " + kv, false},
      {"update " + kv + " set " + t_->Id("V") + " = 'changed'", false},
      {"insert into " + kv + " (" + t_->Id("K") + ", " + t_->Id("N") + ") values ('b', 1)", false},
      {sqlite() ? "insert into " + kv + " (" + t_->Id("K") + ", " + t_->Id("N") + ") values ('c', 1) returning *"
                : "with gone as (delete from " + kv + " returning *) select * from gone",
       false},
      {"create table " + t_->Id("Extra") + " (x integer)", false},
  };
  auto reader = t_->OpenReader();
  auto query = [&](plat::db::Database& on, const std::string& sql) {
    plat::db::ClientSql client_sql(on, Access::Query);
    auto rs = on.Query(sql, RecordsetType::ForwardOnly);
    const size_t rows = dbtest::AllRows(*rs).size();
    rs.reset();
    client_sql.End();
    return rows;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto runs = [&](const std::function<void()>& run) {
      try {
        run();
        return true;
      } catch (const DbError&) {
        return false;
      }
    };
    EXPECT_EQ(runs([&] { EXPECT_EQ(query(db(), c.sql), 1u); }), c.runs);
    EXPECT_EQ(runs([&] {
                plat::db::Transaction transaction(db());
                Put("t", 1, "before");
                const bool ran = runs([&] { query(db(), c.sql); });
                Put("t", 2, "after");
                transaction.Commit();
                if (!ran) throw DbError("refused");
              }),
              c.runs);
    EXPECT_EQ(Get("t", 1), "before");
    EXPECT_EQ(Get("t", 2), "after");
    EXPECT_EQ(runs([&] {
                reader->BeginSnapshot();
                const bool ran = runs([&] { query(*reader, c.sql); });
                reader->Rollback();
                if (!ran) throw DbError("refused");
              }),
              c.runs);
    EXPECT_EQ(Get("a", 1), "x");
    EXPECT_EQ(Get("b", 1), "<none>");
    EXPECT_EQ(Get("c", 1), "<none>");
    EXPECT_EQ(JetValues("1 = 1"), (std::vector<std::string>{"x", "before", "after"}));
    db().ExecuteBound("DELETE FROM " + kv + " WHERE " + t_->Id("K") + " = 't'", {});
  }
  EXPECT_THROW(t_->Jet("select * from Extra"), DbError);
}

// After client SQL a transaction that the server did not open is rolled back; one that it
// opened is left to it.
TEST_P(EngineTest, OnlyAStrayTransactionIsRolledBack) {
  db().Execute("BEGIN");
  Put("a", 1, "stray");
  db().RollbackStrayTransaction();
  EXPECT_EQ(Get("a", 1), "<none>");
  db().Begin();
  Put("b", 1, "kept");
  db().RollbackStrayTransaction();
  db().Commit();
  EXPECT_EQ(Get("b", 1), "kept");
  if (!sqlite()) return;  // a savepoint needs a transaction on ODBC
  db().Savepoint("outer");
  Put("c", 1, "kept");
  db().RollbackStrayTransaction();
  db().ReleaseSavepoint("outer");
  EXPECT_EQ(Get("c", 1), "kept");
}

// On PostgreSQL a client statement commits only on the session as the server set it: what
// reaches the settings or leaves an object on the connection where no check of the text can
// see it (a function the set already holds) is refused before the commit, naming the
// setting, and undone with the statement.
TEST_P(EngineTest, AClientStatementLeavesThePostgresSessionAsItWas) {
  if (sqlite()) GTEST_SKIP() << "PostgreSQL sessions only";
  struct Case {
    const char* body;   // of a function of the set's own, which the statement calls
    const char* names;  // what the refusal names
  } cases[] = {
      {"select set_config('search_path', 'pg_catalog', false)", "search_path"},
      {"select set_config('client_encoding', 'UTF8', false)", "client_encoding"},
      {"select set_config('standard_conforming_strings', 'off', false)", "standard_conforming_strings"},
      {"select set_config('backslash_quote', 'on', false)", "backslash_quote"},
      {"select set_config('synchronous_commit', 'off', false)", "synchronous_commit"},
      // A limit long enough that PostgreSQL never ends the session before the check.
      {"select set_config('idle_in_transaction_session_timeout', '3600000', false)",
       "idle_in_transaction_session_timeout"},
      {"select set_config('default_transaction_read_only', 'on', false)", "default_transaction_read_only"},
      {"create temp table shadow (x integer); select 'x'", "temporary objects"},
      {"select set_config('role', 'ledger_probe', false)", "role"},
  };
  // A role to run as, which the test's own login may take.
  db().ExecuteBound(
      "DO $$ BEGIN CREATE ROLE ledger_probe; EXCEPTION WHEN duplicate_object OR unique_violation THEN NULL; END $$",
      {});
  db().ExecuteBound("GRANT ledger_probe TO current_user", {});
  const auto setting = [&](const char* name) {
    auto rs = db().QueryBound(std::string("SELECT current_setting('") + name + "')", {}, RecordsetType::ForwardOnly);
    return rs->GetValue(0).AsText();
  };
  const std::string search_path = setting("search_path");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const std::string function = "sneaky" + std::to_string(++n);
    db().ExecuteBound("CREATE FUNCTION " + function + "() RETURNS text LANGUAGE sql AS " +
                          plat::db::sql::SingleQuoted(c.body),
                      {});
    try {
      plat::db::Transaction transaction(db());
      plat::db::ClientSql client_sql(db(), plat::db::Database::ClientAccess::Statements);
      db().Execute("select " + function + "()");
      client_sql.End();
      transaction.Commit();
      ADD_FAILURE() << "not refused";
    } catch (const DbError& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("changed the connection's ") + c.names), std::string::npos)
          << e.what();
    }
    EXPECT_EQ(setting("search_path"), search_path);
    EXPECT_EQ(setting("client_encoding"), "GB18030");
    EXPECT_EQ(setting("synchronous_commit"), "on");
    EXPECT_NE(setting("role"), "ledger_probe");
    auto temp = db().QueryBound("SELECT count(*) FROM pg_class WHERE relnamespace = pg_my_temp_schema()", {},
                                RecordsetType::ForwardOnly);
    EXPECT_EQ(temp->GetValue(0).AsText(), "0");
  }
  // The statements that leave the session alone commit as before.
  {
    plat::db::Transaction transaction(db());
    plat::db::ClientSql client_sql(db(), plat::db::Database::ClientAccess::Statements);
    db().Execute("insert into " + t_->Id("Kv") + " (" + t_->Id("K") + ", " + t_->Id("N") + ") values ('ok', 1)");
    client_sql.End();
    transaction.Commit();
  }
  EXPECT_EQ(Get("ok", 1), "<null>");
}

// A client statement stops at its time limit, or when its limit says stop, on every path:
// a statement in a transaction of its own, a query alone, a query inside the transaction
// of others (which goes on and commits what came before and after it), a query on a
// reader. What finishes within the limit answers as before.
TEST_P(EngineTest, AClientStatementStopsAtItsLimit) {
  using Access = plat::db::Database::ClientAccess;
  const std::string endless = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) SELECT count(*) FROM c";
  plat::db::ClientSqlLimit timed;
  timed.seconds = 1;
  plat::db::ClientSqlLimit stopped;
  stopped.stop = [] { return true; };
  auto reader = t_->OpenReader();
  struct Limit {
    const plat::db::ClientSqlLimit* limit;
    const char* says;
  } limits[] = {{&timed, plat::db::kClientSqlTimeLimit}, {&stopped, plat::db::kClientSqlStopped}};
  int n = 0;
  for (const Limit& l : limits) {
    SCOPED_TRACE(l.says);
    auto expect_stopped = [&](const std::function<void()>& run) {
      try {
        run();
        ADD_FAILURE() << "not stopped";
      } catch (const DbError& e) {
        EXPECT_EQ(std::string(e.what()), l.says);
      }
    };
    expect_stopped([&] {
      plat::db::Transaction transaction(db());
      plat::db::ClientSql client_sql(db(), Access::Statements, *l.limit);
      db().Execute("insert into " + t_->Id("Kv") + " (" + t_->Id("K") + ", " + t_->Id("N") + ") values ('gone', 1)");
      db().Execute(endless);
      client_sql.End();
      transaction.Commit();
    });
    EXPECT_EQ(Get("gone", 1), "<none>");
    expect_stopped([&] {
      plat::db::ClientSql client_sql(db(), Access::Query, *l.limit);
      db().Query(endless, RecordsetType::ForwardOnly);
    });
    {
      plat::db::Transaction transaction(db());
      const std::string before = "b" + std::to_string(++n);
      const std::string after = "a" + std::to_string(n);
      Put(before, 1, "kept");
      expect_stopped([&] {
        plat::db::ClientSql client_sql(db(), Access::Query, *l.limit);
        db().Query(endless, RecordsetType::Snapshot);
      });
      Put(after, 1, "kept");
      transaction.Commit();
      EXPECT_EQ(Get(before, 1), "kept");
      EXPECT_EQ(Get(after, 1), "kept");
    }
    reader->BeginSnapshot();
    expect_stopped([&] {
      plat::db::ClientSql client_sql(*reader, Access::Query, *l.limit);
      reader->Query(endless, RecordsetType::ForwardOnly);
    });
    reader->Rollback();
  }
  // Within the limit: the rows, and the settings of the session as they were.
  for (plat::db::Database* on : {&db(), reader.get()}) {
    if (on == reader.get()) on->BeginSnapshot();
    plat::db::ClientSql client_sql(*on, Access::Query, timed);
    auto rs = on->Query("select count(*) from " + t_->Id("Kv"), RecordsetType::ForwardOnly);
    EXPECT_EQ(rs->GetValue(0).AsLong(), 4);  // two of each round
    rs.reset();
    client_sql.End();
    if (on == reader.get()) on->Rollback();
  }
  plat::db::Transaction transaction(db());
  plat::db::ClientSql client_sql(db(), Access::Statements, timed);
  db().Execute("update " + t_->Id("Kv") + " set " + t_->Id("Qty") + " = 1");
  client_sql.End();
  transaction.Commit();
}

// Under a serving limit every statement of the thread stops, the server's own included (a
// text, a bound statement, a trigger or CHECK that a client planted, on the read-write
// connection and on a reader): at the deadline, and at the server's stop, raising
// StatementStopped with the reason. A statement within the limit runs, and so does every
// statement once the limit has ended.
TEST_P(EngineTest, AServedStatementStopsAtItsLimit) {
  const std::string endless = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) SELECT count(*) FROM c";
  if (sqlite()) {
    db().ExecuteBound("CREATE TRIGGER slow BEFORE INSERT ON Kv WHEN NEW.K = 'slow' BEGIN SELECT count(*) FROM (" +
                          endless + "); END",
                      {});
  } else {
    db().ExecuteBound("ALTER TABLE " + t_->Id("Kv") + " ADD CONSTRAINT slow CHECK (" + t_->Id("K") +
                          " <> 'slow' OR pg_sleep(60)::text = '')",
                      {});
  }
  auto reader = t_->OpenReader();
  struct Stopping {
    ~Stopping() { plat::ClearStopRequest(); }
  } stopping;
  struct Case {
    const char* name;
    int seconds;
    bool stop;
    const char* says;
  } cases[] = {{"deadline", 1, false, plat::db::kServingTimeLimit}, {"stop", 0, true, plat::db::kServingStopped}};
  struct Run {
    const char* name;
    std::function<void()> run;
  };
  const std::vector<Run> runs = {
      {"text", [&] { db().Query(endless, RecordsetType::ForwardOnly); }},
      {"bound", [&] { db().QueryBound(endless, {}, RecordsetType::Snapshot); }},
      {"in a transaction",
       [&] {
         plat::db::Transaction transaction(db());
         Put("gone", 1, "gone");
         db().ExecuteBound(endless, {});
         transaction.Commit();
       }},
      {"planted",
       [&] {
         plat::db::Transaction transaction(db());
         Put("slow", 1, "slow");
         transaction.Commit();
       }},
      {"reader",
       [&] {
         reader->BeginSnapshot();
         try {
           reader->QueryBound(endless, {}, RecordsetType::ForwardOnly);
         } catch (...) {
           reader->Rollback();
           throw;
         }
         reader->Rollback();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.stop) plat::RequestStop();
    for (const Run& r : runs) {
      SCOPED_TRACE(r.name);
      plat::db::ServingLimit limit(c.seconds);
      try {
        r.run();
        ADD_FAILURE() << "not stopped";
      } catch (const plat::db::StatementStopped& e) {
        EXPECT_EQ(std::string(e.what()), c.says);
      }
      EXPECT_TRUE(limit.stopped());
    }
    plat::ClearStopRequest();
  }
  EXPECT_EQ(Get("gone", 1), "<none>");
  EXPECT_EQ(Get("slow", 1), "<none>");
  {
    plat::db::ServingLimit limit(60);
    Put("kept", 1, "kept");
    EXPECT_FALSE(limit.stopped());
  }
  EXPECT_EQ(Get("kept", 1), "kept");
  reader->BeginSnapshot();
  EXPECT_EQ(reader->Query("select count(*) from " + t_->Id("Kv"), RecordsetType::ForwardOnly)->GetValue(0).AsLong(), 1);
  reader->Rollback();
}

// What a failure is, told by its type and SQLSTATE: a missing table, a write that a
// read-only connection refuses, and on PostgreSQL an administrator's cancel inside a
// client's scope whose time is not up (a failure of its own, no stop at the scope's limit)
// and a session that the server ended (the connection lost).
TEST_P(EngineTest, AFailureIsToldByItsKind) {
  using Access = plat::db::Database::ClientAccess;
  auto failure = [](const std::function<void()>& run) -> std::exception_ptr {
    try {
      run();
    } catch (const DbError&) {
      return std::current_exception();
    }
    ADD_FAILURE() << "no failure";
    return nullptr;
  };
  auto state = [](const std::exception_ptr& e) {
    try {
      if (e) std::rethrow_exception(e);
    } catch (const DbError& error) {
      return error.sqlstate();
    }
    return std::string();
  };
  auto is = [](const std::exception_ptr& e, auto* kind) {
    try {
      if (e) std::rethrow_exception(e);
    } catch (const std::remove_pointer_t<decltype(kind)>&) {
      return true;
    } catch (...) {
    }
    return false;
  };
  const std::exception_ptr missing =
      failure([&] { db().QueryBound("SELECT 1 FROM " + t_->Id("NoSuchTable"), {}, RecordsetType::ForwardOnly); });
  EXPECT_EQ(state(missing), "42P01");
  EXPECT_FALSE(db().lost());
  auto reader = t_->OpenReader();
  const std::exception_ptr refused = failure([&] {
    reader->ExecuteBound("INSERT INTO " + t_->Id("Kv") + " (" + t_->Id("K") + ", " + t_->Id("N") + ") VALUES ('r', 1)",
                         {});
  });
  EXPECT_TRUE(is(refused, static_cast<plat::db::ReadOnlyRefusal*>(nullptr)));
  EXPECT_FALSE(reader->lost());
  if (sqlite()) return;

  auto pid_of = [](plat::db::Database& on) {
    return on.QueryBound("SELECT pg_backend_pid()", {}, RecordsetType::ForwardOnly)->GetValue(0).AsLong();
  };
  auto admin = t_->Reopen();
  // Cancels the statement of backend `pid` once it is seen running pg_sleep (within the
  // sleep's own 30 s; past them the case fails as not cancelled).
  auto cancel_when_sleeping = [&](int pid) {
    return std::thread([&admin, pid] {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (std::chrono::steady_clock::now() < until) {
        auto rs = admin->QueryBound(
            "SELECT pg_cancel_backend(pid) FROM pg_stat_activity WHERE pid = ? AND state = 'active' AND "
            "query LIKE '%pg_sleep%'",
            {Value::Long(pid)}, RecordsetType::ForwardOnly);
        if (!rs->IsEOF()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  };
  plat::db::ClientSqlLimit long_limit;
  long_limit.seconds = 60;
  const int own = pid_of(db());
  std::thread canceller = cancel_when_sleeping(own);
  const std::exception_ptr cancelled = failure([&] {
    plat::db::ClientSql client_sql(db(), Access::Query, long_limit);
    db().Query("select pg_sleep(30)", RecordsetType::ForwardOnly);
  });
  canceller.join();
  EXPECT_EQ(state(cancelled), "57014");
  EXPECT_FALSE(is(cancelled, static_cast<plat::db::StatementStopped*>(nullptr)));
  EXPECT_FALSE(db().lost());
  EXPECT_EQ(Get("none", 1), "<none>");  // the connection serves on

  // The session ended while the connection waited for its next statement: one that finds
  // it so before it is sent is lost before anything of it went, unless a transaction was
  // open there (what it did is gone with the session, which may not be run again). A read
  // of work that runs again after any loss (ReadsRunAgain) does not look first: it goes and
  // meets the loss; whatever may write still looks, under it too, and so does a read run
  // again on a connection that was lost as it began.
  struct Ending {
    const char* name;
    std::function<void(plat::db::Database&)> before;  // on the connection, before its end
    std::function<void(plat::db::Database&)> next;    // the statement that meets the end
    bool before_sent;
  };
  const std::string insert = "INSERT INTO " + t_->Id("Kv") + " (" + t_->Id("K") + ", " + t_->Id("N") + ") VALUES (?, ?)";
  plat::db::UpsertForm held;
  held.head = "INSERT INTO " + t_->Id("Kv") + " (" + t_->Id("K") + ", " + t_->Id("N") + ") VALUES ";
  held.row = "(?, ?)";
  held.tail = " ON CONFLICT (" + t_->Id("K") + ", " + t_->Id("N") + ") DO NOTHING";
  held.key_count = 2;
  using Again = plat::db::ReadsRunAgain;
  const std::vector<Ending> endings = {
      {"a query", [](plat::db::Database&) {}, [&](plat::db::Database& on) { pid_of(on); }, true},
      {"a text of statements", [](plat::db::Database&) {},
       [](plat::db::Database& on) { on.Execute("select 1"); }, true},
      {"a write", [](plat::db::Database&) {},
       [&](plat::db::Database& on) { on.ExecuteBound(insert, {Value::Text("e"), Value::Long(1)}); }, true},
      {"a snapshot's begin", [](plat::db::Database&) {}, [](plat::db::Database& on) { on.BeginSnapshot(); }, true},
      {"a transaction's first write", [](plat::db::Database& on) { on.Begin(); },
       [&](plat::db::Database& on) { on.ExecuteBound(insert, {Value::Text("e"), Value::Long(2)}); }, true},
      {"a write in a transaction under way",
       [&](plat::db::Database& on) {
         on.Begin();
         on.ExecuteBound(insert, {Value::Text("e"), Value::Long(3)});
       },
       [&](plat::db::Database& on) { on.ExecuteBound(insert, {Value::Text("e"), Value::Long(4)}); }, false},
      {"a bound query that runs again", [](plat::db::Database&) {},
       [&](plat::db::Database& on) {
         const Again reads;
         pid_of(on);
       },
       false},
      {"a query that runs again", [](plat::db::Database&) {},
       [](plat::db::Database& on) {
         const Again reads;
         on.Query("select 1", RecordsetType::ForwardOnly);
       },
       false},
      {"a stream that runs again", [](plat::db::Database&) {},
       [](plat::db::Database& on) {
         const Again reads;
         on.Query("select 1", RecordsetType::Stream);
       },
       false},
      {"a snapshot's begin that runs again", [](plat::db::Database&) {},
       [](plat::db::Database& on) {
         const Again reads;
         on.BeginSnapshot();
       },
       false},
      {"a client's query that runs again", [](plat::db::Database&) {},
       [](plat::db::Database& on) {
         const Again reads;
         plat::db::ClientSql client_sql(on, Access::Query);
         on.Query("select 1", RecordsetType::ForwardOnly);
       },
       false},
      {"a read run again on a connection lost as it began", [](plat::db::Database&) {},
       [&](plat::db::Database& on) {
         const Again reads;
         const Again lost_before(false);
         pid_of(on);
       },
       true},
      {"a write beside reads that run again", [](plat::db::Database&) {},
       [&](plat::db::Database& on) {
         const Again reads;
         on.ExecuteBound(insert, {Value::Text("e"), Value::Long(5)});
       },
       true},
      {"a text of statements beside reads that run again", [](plat::db::Database&) {},
       [](plat::db::Database& on) {
         const Again reads;
         on.Execute("select 1");
       },
       true},
      {"a savepoint beside reads that run again", [](plat::db::Database& on) { on.Begin(); },
       [](plat::db::Database& on) {
         const Again reads;
         on.Savepoint("s");
       },
       true},
      {"rows held, written before a read that runs again",
       [&](plat::db::Database& on) {
         on.Begin();
         EXPECT_EQ(on.UpsertLater(held, {Value::Text("e"), Value::Long(6)}), -1);
       },
       [&](plat::db::Database& on) {
         const Again reads;
         pid_of(on);
       },
       true},
  };
  for (const Ending& e : endings) {
    SCOPED_TRACE(e.name);
    auto other = t_->Reopen();
    const int ended = pid_of(*other);
    e.before(*other);
    ASSERT_EQ(admin->QueryBound("SELECT pg_terminate_backend(?, 10000)", {Value::Long(ended)}, RecordsetType::ForwardOnly)
                  ->GetValue(0)
                  .AsText(),
              "1");
    const std::exception_ptr lost = failure([&] { e.next(*other); });
    EXPECT_TRUE(other->lost());
    const std::string lost_state = state(lost);
    EXPECT_TRUE(lost_state.compare(0, 2, "08") == 0 || lost_state == "57P01") << lost_state;
    EXPECT_FALSE(is(lost, static_cast<plat::db::StatementStopped*>(nullptr)));
    EXPECT_EQ(is(lost, static_cast<plat::db::LostBeforeSent*>(nullptr)), e.before_sent);
  }
  // None of the writes is stored.
  for (int n = 1; n <= 6; ++n) EXPECT_EQ(Get("e", n), "<none>") << n;
}

INSTANTIATE_TEST_SUITE_P(Engines, EngineTest, ::testing::Values(Which::Sqlite, Which::Postgres),
                         [](const auto& info) { return dbtest::Name(info.param); });

}  // namespace

namespace {

// An ODBC data source other than PostgreSQL (the SQLite driver, where the test cluster's
// driver list names it): a client's query cannot be refused as a write there, so what it
// wrote is undone, alone and inside the transaction of others.
TEST(OtherOdbcSource, AClientQueryLeavesNothingWritten) {
  if (std::getenv("ODBCSYSINI") == nullptr) GTEST_SKIP() << "no ODBC driver list (ODBCSYSINI)";
  const std::string file = (std::filesystem::temp_directory_path() /
                            ("ledger-odbc-other-" + std::to_string(::getpid()) + ".db")).string();
  std::unique_ptr<plat::db::Database> db;
  try {
    db = plat::db::OpenOdbc("DRIVER=SQLite3;Database=" + file);
  } catch (const DbError& e) {
    GTEST_SKIP() << "no SQLite ODBC driver: " << e.what();
  }
  db->Execute("create table t (x integer)");
  db->Execute("insert into t values (1)");
  auto count = [&] {
    auto rs = db->Query("select count(*) from t", RecordsetType::ForwardOnly);
    return rs->GetValue(0).AsLong();
  };
  auto query = [&](const std::string& sql) {
    plat::db::ClientSql client_sql(*db, plat::db::Database::ClientAccess::Query);
    db->Query(sql, RecordsetType::ForwardOnly);
    client_sql.End();
  };
  query("delete from t");
  EXPECT_EQ(count(), 1);
  {
    plat::db::Transaction transaction(*db);
    db->Execute("insert into t values (2)");
    query("delete from t");
    db->Execute("insert into t values (3)");
    transaction.Commit();
  }
  EXPECT_EQ(count(), 3);
  EXPECT_THROW(query("select * from t; delete from t"), DbError);
  EXPECT_EQ(count(), 3);
  db.reset();
  std::filesystem::remove(file);
}

// Its dialect step takes the qualifiers off a statement's set targets, which the Jet form
// writes and standard SQL does not take.
TEST(OtherOdbcSource, AnUpdateOfQualifiedSetTargetsRuns) {
  std::string why;
  std::unique_ptr<testdb::SqliteOdbcSource> source = testdb::SqliteOdbcSource::Make(&why);
  if (!source) GTEST_SKIP() << why;
  std::unique_ptr<plat::db::Database> db = source->Connect();
  db->Execute("create table t (x integer, y integer)");
  db->Execute("insert into t values (1, 5)");
  db->Execute("update t set t.x = 2, t.y = t.y + 1 where t.x = 1");
  auto rs = db->Query("select x, y from t", RecordsetType::ForwardOnly);
  ASSERT_FALSE(rs->IsEOF());
  EXPECT_EQ(rs->GetValue(0).AsLong(), 2);
  EXPECT_EQ(rs->GetValue(1).AsLong(), 6);
}

}  // namespace
