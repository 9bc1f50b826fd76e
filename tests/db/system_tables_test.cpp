// The system tables through the gateway on each engine: SortBy's number keys, settings
// rows, the columns named like keywords, the read answers of PrintConfig and FieldConfig,
// the before-write rule of Report2, and the local lookup of a settings row.
#include <gtest/gtest.h>

#include "db/gateway.h"
#include "db/local_db.h"
#include "net/session_context.h"
#include "platform/text.h"
#include "rules/rule_runner.h"
#include "session/table_dispatch.h"
#include "tables/system/FieldConfig.h"
#include "tables/system/GlobalConfig.h"
#include "tables/system/PrintConfig.h"
#include "tables/system/ProcessReg.h"
#include "tables/system/Report1.h"
#include "tables/system/Report2.h"
#include "tables/system/SortBy.h"
#include "tests/support/gateway_fixture.h"
#include "tests/support/record_message.h"

namespace {

using testdb::Kind;
using testsupport::RecordMessage;

class SystemTablesTest : public testdb::GatewayTest {
 protected:
  SystemTablesTest() : testdb::GatewayTest(2) {}
};

// A SortBy row is keyed by its three texts and three numbers together, and the test takes each
// such key through save, second save, read and delete. Each case removes its row at the end, so a
// count of 1 after two saves means the second save found the row of the first.
TEST_P(SystemTablesTest, SortByKeysInSelectionUpdateAndDelete) {
  struct Case {
    const char* name;
    std::string key1, key2, key3;
    // The numbers must survive as keys without loss of decimals. If 0.12345 were cut to four
    // decimals on the way, the exact comparison of num1 after the read would fail, and -0.00000001
    // needs all eight decimals to differ from zero.
    double num1, num2, num3;
  } cases[] = {
      {"empty_texts_zero_numbers", "", "", "", 0, 0, 0},
      {"many_decimals", "k", "", "", 0.12345, 0, 0},
      {"four_decimals", "k", "", "", 0.1235, 0, 0},
      {"quote_in_every_text", "O'1", "a'b", "''", 1, 2, 3},
      {"negative_numbers", "neg", "x", "y", -12.5, -0.00000001, -987654.25},
      {"eight_decimals", "k8", "", "", 1.23456789, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CSortByRecord r;
    r.key1 = c.key1;
    r.key2 = c.key2;
    r.key3 = c.key3;
    r.num1 = c.num1;
    r.num2 = c.num2;
    r.num3 = c.num3;
    r.content1 = "first";
    // The key travels in the body as the client sends it; what the server reads is the key.
    CMessageRecord save = RecordMessage(r, "SB", "W1");
    ASSERT_EQ(DispatchSave(save, *gw_), 1);
    r.content1 = "second";
    r.content4 = "four";
    ASSERT_EQ(DispatchSave(RecordMessage(r, "SB", "W1"), *gw_), 1);
    EXPECT_EQ(CountRows("SortBy"), 1);  // updated in place

    // The contents are cleared in the request, so "second" and "four" in the reply can only come
    // from the stored row and not from an echo of what was sent.
    CSortByRecord key = r;
    key.content1.clear();
    key.content4.clear();
    CMessageRecord reply;
    ASSERT_EQ(DispatchRead(RecordMessage(key, "SB", "R1"), *gw_, reply), 1);
    CSortByRecord got;
    got.FromText(reply);
    EXPECT_EQ(got.content1, "second");
    EXPECT_EQ(got.content4, "four");
    EXPECT_EQ(got.key1, c.key1);
    EXPECT_EQ(got.num1, r.num1);

    EXPECT_EQ(DispatchDelete(RecordMessage(key, "SB", "D3"), *gw_), 1);
    EXPECT_EQ(CountRows("SortBy"), 0);
    EXPECT_EQ(DispatchDelete(RecordMessage(key, "SB", "D3"), *gw_), 1);  // nothing left: still done
  }
}

// The two rows share key1 and differ only in num2. If the number were left out of the key, the
// second Upsert would overwrite the first row and the count would be 1.
TEST_P(SystemTablesTest, SortByRowsDifferingInOneNumberAreSeparate) {
  for (double n : {1.0, 2.0}) {
    CSortByRecord r;
    r.key1 = "k";
    r.num2 = n;
    r.content1 = n == 1.0 ? "one" : "two";
    ASSERT_EQ(gw_->Upsert(r), 1);
  }
  EXPECT_EQ(CountRows("SortBy"), 2);
  CSortByRecord key;
  key.key1 = "k";
  key.num2 = 2;
  // Get takes the key from the record and fills the other columns into the same record, so
  // content1 is read from key itself.
  ASSERT_EQ(gw_->Get(key), 1);
  EXPECT_EQ(key.content1, "two");
  // A key1 of 51 characters is over its maximum: Upsert answers 0 and the count stays at 2, so the
  // text is refused and not cut to fit.
  CSortByRecord too_long;
  too_long.key1 = std::string(51, 'x');
  EXPECT_EQ(gw_->Upsert(too_long), 0);
  EXPECT_EQ(CountRows("SortBy"), 2);
}

TEST_P(SystemTablesTest, GlobalConfigRowsPerCompanyAndTheirValues) {
  struct Case {
    const char* name;
    std::string mainid, subid, comp, content, tt;
    double dd;
    int32_t nn;
    std::string changer;
    // The expected answer of the save, 1 or 0. It also serves as the number of rows the case adds
    // and as the expected answer of the Get that follows.
    int saved;
  } cases[] = {
      {"backup_row", "auto1", "backup1", "001", "/srv/flowfile/data1", "", 0, 11, "Y", 1},
      {"same_setting_other_company", "auto1", "backup1", "002", "/other", "", 0, 3, "N", 1},
      {"quotes_and_gbk", "Customer", "earn", "001", "1,000", plat::Utf8ToGbk("积分'2"), -2.5, -7, "", 1},
      {"content_at_its_maximum", "CostSet", "local", "001", std::string(200, 'c'), std::string(200, 't'), 0.125,
       0, "", 1},
      {"content_over_its_maximum", "CostSet", "remote", "001", std::string(201, 'c'), "", 0, 0, "", 0},
      {"key_at_its_maxima", std::string(20, 'm'), std::string(20, 's'), std::string(16, '0'), "v", "", 0, 0,
       std::string(20, 'Y'), 1},
      {"changer_over_its_maximum", "x", "y", "001", "v", "", 0, 0, std::string(21, 'Y'), 0},
  };
  // The rows stay in the table from case to case, so the expected count is a running sum. The two
  // refused cases add 0, which leaves 5 rows at the end.
  long rows = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CGlobalConfigRecord r;
    r.mainid = c.mainid;
    r.subid = c.subid;
    r.CompCode = c.comp;
    r.content = c.content;
    r.tt = c.tt;
    r.dd = c.dd;
    r.nn = c.nn;
    r.Changer = c.changer;
    // A value that must not reach the table. It has 11 characters and a stored time has 17, so the
    // size check below tells the two apart.
    r.updatetime = "client time";
    ASSERT_EQ(DispatchSave(RecordMessage(r, "12J", "W1"), *gw_), c.saved);
    rows += c.saved;
    EXPECT_EQ(CountRows("GlobalConfig"), rows);
    CGlobalConfigRecord got;
    got.mainid = c.mainid;
    got.subid = c.subid;
    got.CompCode = c.comp;
    // For a refused case this Get must answer 0, which shows that no shortened row was stored
    // under the key.
    ASSERT_EQ(gw_->Get(got), c.saved);
    if (!c.saved) continue;
    EXPECT_EQ(got.content, c.content);
    // An empty tt reads back as one blank, so code that tests a stored text for emptiness has to
    // expect " " as well.
    EXPECT_EQ(got.tt, c.tt.empty() ? " " : c.tt);
    EXPECT_EQ(got.dd, c.dd);
    EXPECT_EQ(got.nn, c.nn);
    EXPECT_EQ(got.updatetime.size(), 17u) << got.updatetime;  // the server's time, not the client's
  }
  // The delete takes only its own company's row.
  CGlobalConfigRecord key;
  key.mainid = "auto1";
  key.subid = "backup1";
  key.CompCode = "002";
  EXPECT_EQ(DispatchDelete(RecordMessage(key, "12J", "D3"), *gw_), 1);
  EXPECT_EQ(gw_->Get(key), 0);
  // The missed Get has to leave mainid and subid in the record, since the same key is used again
  // with only the company changed.
  key.CompCode = "001";
  EXPECT_EQ(gw_->Get(key), 1);
}

// Columns whose names are keywords on one engine or the other, by key and alternate key.
TEST_P(SystemTablesTest, KeywordColumnsOfTheSystemTables) {
  CPrintConfigRecord p;
  p.printname = "invoice";
  p.mainid = "head";
  p.subid = "1";
  p.numint = -5;
  p.numdbl = 1.5;
  p.text = "O'Neil";
  ASSERT_EQ(gw_->Upsert(p), 1);
  // The alternate key leaves subid out, so the "1" checked below comes from the stored row. The
  // quote in text also has to match as plain data.
  CPrintConfigRecord p_alt;
  p_alt.printname = "invoice";
  p_alt.mainid = "head";
  p_alt.text = "O'Neil";
  ASSERT_EQ(gw_->GetByAltKey(p_alt), 1);
  EXPECT_EQ(p_alt.subid, "1");
  EXPECT_EQ(p_alt.numint, -5);
  EXPECT_EQ(p_alt.numdbl, 1.5);

  CFieldConfigRecord f;
  f.TableName = "Customer";
  f.TableIndex = "main";
  f.field = "CusName";
  f.show = "Y";
  f.type = "text";
  f.row = -3;
  f.col = 2147483647;
  // The lowest 32-bit integer is written as a subtraction because 2147483648 alone does not fit an
  // int. With col at the highest value, the row covers both ends of the range.
  f.backcolor = -2147483647 - 1;
  f.title = plat::Utf8ToGbk("客户'名称");
  ASSERT_EQ(gw_->Upsert(f), 1);
  CFieldConfigRecord f_key;
  f_key.TableName = "Customer";
  f_key.TableIndex = "main";
  f_key.field = "CusName";
  ASSERT_EQ(gw_->Get(f_key), 1);
  EXPECT_EQ(f_key.show, "Y");
  EXPECT_EQ(f_key.type, "text");
  EXPECT_EQ(f_key.row, -3);
  EXPECT_EQ(f_key.col, 2147483647);
  EXPECT_EQ(f_key.backcolor, -2147483647 - 1);
  EXPECT_EQ(f_key.title, plat::Utf8ToGbk("客户'名称"));

  // The server alone is enough to find a ProcessReg row, while type, another column with a
  // keyword's name, comes back with it.
  CProcessRegRecord pr;
  pr.server = "S'1";
  pr.routename = "r";
  pr.type = "t";
  pr.code = "c";
  ASSERT_EQ(gw_->Upsert(pr), 1);
  CProcessRegRecord pr_key;
  pr_key.server = "S'1";
  ASSERT_EQ(gw_->Get(pr_key), 1);
  EXPECT_EQ(pr_key.type, "t");

  // The alternate key read further down sets only text1 and text5, and has to bring back idkey,
  // type and dd9. The 0.1 is compared exactly, so the column must return the same double that was
  // saved.
  CReport1Record r1;
  r1.idkey = "00000000000000000001k";
  r1.type = "kind";
  r1.text1 = "a";
  r1.text5 = "e";
  r1.dd9 = 0.1;
  r1.nn9 = 9;
  ASSERT_EQ(gw_->Upsert(r1), 1);
  CReport1Record r1_alt;
  r1_alt.text1 = "a";
  r1_alt.text5 = "e";
  ASSERT_EQ(gw_->GetByAltKey(r1_alt), 1);
  EXPECT_EQ(r1_alt.idkey, r1.idkey);
  EXPECT_EQ(r1_alt.type, "kind");
  EXPECT_EQ(r1_alt.dd9, 0.1);

  // These statements use the keyword names bare and in upper case, so ExecuteSql has to make them
  // acceptable to both engines. The doubled quote in 'S''1' stands for the stored S'1.
  for (const char* sql : {"delete  from PrintConfig where  PRINTNAME = 'invoice'",
                          "delete  from FieldConfig where  FIELD = 'CusName' and  TYPE = 'text' and  ROW = -3",
                          "delete  from ProcessReg where  SERVER = 'S''1' and  TYPE = 't'",
                          "delete  from Report1 where  TYPE = 'kind'"}) {
    EXPECT_EQ(gw_->ExecuteSql(sql), 1) << sql;
  }
  // The empty tables confirm that each condition above matched its row.
  for (const char* table : {"PrintConfig", "FieldConfig", "ProcessReg", "Report1"}) {
    EXPECT_EQ(CountRows(table), 0) << table;
  }
}

TEST_P(SystemTablesTest, PrintAndFieldConfigReadsAnswerInDestAndEntdate) {
  CPrintConfigRecord p;
  p.printname = "P";
  p.mainid = "M";
  p.subid = "S";
  p.text = "T";
  CFieldConfigRecord f;
  f.TableName = "T";
  f.TableIndex = "I";
  f.field = "F";
  CSortByRecord s;
  s.key1 = "k";
  const CMessageRecord requests[] = {RecordMessage(p, "PC", "R1"), RecordMessage(p, "PC", "R1", "ReadS"),
                                     RecordMessage(f, "FC", "R1"), RecordMessage(s, "SB", "R1")};
  // Goes by the same index as requests. For a saved row the PrintConfig and FieldConfig reads give
  // entdate "Y" and the SortBy read gives "20260101"; for a missing row they give "N" and " ".
  const bool answers_in_entdate[] = {true, true, true, false};
  // The pass without rows has to come first, because nothing in the loop deletes what the second
  // pass saves. The value of saved doubles as the expected result of the read.
  for (int saved = 0; saved <= 1; ++saved) {
    if (saved) {
      ASSERT_EQ(gw_->Upsert(p), 1);
      ASSERT_EQ(gw_->Upsert(f), 1);
      ASSERT_EQ(gw_->Upsert(s), 1);
    }
    for (size_t i = 0; i < std::size(requests); ++i) {
      CMessageRecord request = requests[i];
      request.entdate = "20260101";
      CMessageRecord reply;
      // The src of the request picks the read: "ReadS" goes by the alternate key, any other value
      // by the primary key. Both must give the same kind of answer.
      const int found = request.src == "ReadS" ? DispatchReadByAltKey(request, *gw_, reply)
                                               : DispatchRead(request, *gw_, reply);
      const std::string answer = saved ? "Y" : "N";
      SCOPED_TRACE(request.msgtype + " " + request.src + (saved ? " saved" : " missing"));
      EXPECT_EQ(found, saved);
      EXPECT_EQ(reply.msgtype, "WT2");
      EXPECT_EQ(reply.msgcode, "R2");
      EXPECT_EQ(reply.dest, answer);
      // Other tables keep the request's entdate when found and a fresh blank when not.
      EXPECT_EQ(reply.entdate, answers_in_entdate[i] ? answer : (saved ? "20260101" : " "));
    }
  }
}

TEST_P(SystemTablesTest, Report2SaveRunsItsCommandFirst) {
  for (const char* id : {"a", "b", "c"}) {
    CGlobalConfigRecord g;
    // Rows a and b fall under "sumrow" and c under "other". The sums are 1.25 + 2.00006 = 3.25006,
    // expected as "3.2501", and 2.00006 alone, expected as "2.0001", so the result is rounded to
    // four decimals.
    g.mainid = id[0] == 'c' ? "other" : "sumrow";
    g.subid = id;
    g.CompCode = "001";
    g.dd = id[0] == 'a' ? 1.25 : 2.00006;
    ASSERT_EQ(gw_->Upsert(g), 1);
  }
  struct Case {
    const char* name;
    // For a sum, text1 holds the command, text2 the table, text3 the column to add up, text4 the
    // column to match and text5 its value. The value counts as data only: if the quote in "x' or
    // '1'='1" ended the literal, all three rows would match and give "5.2501" instead of "0.0000".
    std::string text1, text2, text3, text4, text5;
    std::string rexmit;
    // 0 means the rule has handled the request as a command and the write must not follow; 1 lets
    // the row go on to be stored. A sum that finds nothing or gets an unusable name still answers
    // 0, with "0.0000" as its result.
    int passes;
    std::string reject;  // as the rule leaves it
  } cases[] = {
      {"sum_of_matching_rows", "sum", "GlobalConfig", "dd", "mainid", "sumrow", " ", 0, "3.2501"},
      {"sum_in_other_case_names", "sum", "globalconfig", "DD", "MAINID", "other", " ", 0, "2.0001"},
      {"sum_without_rows", "sum", "GlobalConfig", "dd", "mainid", "none", " ", 0, "0.0000"},
      {"sum_value_with_quote", "sum", "GlobalConfig", "dd", "mainid", "x' or '1'='1", " ", 0, "0.0000"},
      {"sum_table_not_a_name", "sum", "GlobalConfig where 1=1 --", "dd", "mainid", "x", " ", 0, "0.0000"},
      {"sum_column_not_a_name", "sum", "GlobalConfig", "dd) from UserInfo", "mainid", "x", " ", 0, "0.0000"},
      {"sum_without_key_column", "sum", "GlobalConfig", "dd", "", "x", " ", 0, "0.0000"},
      {"sum_skipped_by_rexmit", "sum", "GlobalConfig", "dd", "mainid", "sumrow", "0", 1, " "},
      {"other_case_names_no_command", "Sum", "GlobalConfig", "dd", "mainid", "sumrow", " ", 1, " "},
      {"trailing_blank_names_no_command", "sum ", "GlobalConfig", "dd", "mainid", "sumrow", " ", 1, " "},
      {"plain_row", "totals", "", "", "", "", " ", 1, " "},
  };
  const SessionContext session;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CReport2Record r;
    r.idkey = "cmd";
    r.text1 = c.text1;
    r.text2 = c.text2;
    r.text3 = c.text3;
    r.text4 = c.text4;
    r.text5 = c.text5;
    // Kept in a variable because the hook writes its result into the request, where reject is read
    // after the call.
    CMessageRecord request = RecordMessage(r, "RB", "W1");
    request.rexmit = c.rexmit;
    EXPECT_EQ(RunBeforeWriteHooks(request, {*gw_, session, {}}), c.passes);
    EXPECT_EQ(request.reject, c.reject);
  }
  EXPECT_EQ(CountRows("Report2"), 0);  // the rule itself stores nothing
}

// Runs each TEST_P of the suite once per engine, with the engine's name as the suffix of the test
// name.
INSTANTIATE_TEST_SUITE_P(Engines, SystemTablesTest, ::testing::Values(Kind::Sqlite, Kind::Postgres),
                         [](const auto& info) { return std::string(testdb::KindName(info.param)); });

TEST(LocalGlobalConfig, LookupAndResetOnMiss) {
  // Declared before local, so it is destroyed after it; the database file lies in this place's
  // directory.
  auto place = testdb::Place::Make(Kind::Sqlite, nullptr);
  CLocalDb local;
  ASSERT_EQ(local.Open(place->dir() + "/SampleData.mdb", ""), 1);
  CGlobalConfigRecord row;
  row.mainid = "auto";
  row.subid = "backuptime";
  row.CompCode = "001";
  row.content = "13";
  row.dd = 1.5;
  row.nn = 4;
  row.Changer = "Y";
  row.updatetime = "20260101-00:00:00";
  ASSERT_EQ(local.UpsertQuiet(row), 1);

  CGlobalConfigRecord found;
  found.mainid = "auto";
  found.subid = "backuptime";
  found.CompCode = "001";
  found.msgtype = "12J";
  ASSERT_EQ(local.GetGlobalConfig(found), 1);
  EXPECT_EQ(found.content, "13");
  EXPECT_EQ(found.nn, 4);
  EXPECT_EQ(found.updatetime, "20260101-00:00:00");  // the local save keeps the record's time

  // The copy starts with the values of the row just found, so the blanks and zeros checked below
  // prove that a miss clears old values and does not merely leave them alone.
  CGlobalConfigRecord missing = found;
  missing.CompCode = "002";
  EXPECT_EQ(local.GetGlobalConfig(missing), 0);
  EXPECT_EQ(missing.content, " ");
  EXPECT_EQ(missing.tt, " ");
  EXPECT_EQ(missing.Changer, " ");
  EXPECT_EQ(missing.updatetime, " ");
  EXPECT_EQ(missing.dd, 0);
  EXPECT_EQ(missing.nn, 0);
  EXPECT_EQ(missing.mainid, "auto");  // key and header stay
  EXPECT_EQ(missing.CompCode, "002");
  EXPECT_EQ(missing.msgtype, "12J");
}

}  // namespace
