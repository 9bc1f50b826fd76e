// The real server binary on loopback, on an SQLite account set and on PostgreSQL through
// ODBC: what clients' saves, reads and statements do with trailing blanks and with values
// a column cannot hold. Every case expects the same answer and the same rows on both.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/db/db.h"
#include "platform/text.h"
#include "tables/partners/DistrictCode.h"
#include "tables/system/SortBy.h"
#include "tests/support/e2e_helpers.h"

namespace {

using testdb::Kind;
using testsupport::RecordMessage;
using testsupport::SessionClient;

CDistrictCodeRecord District(const std::string& code, const std::string& name, int grade, int flag,
                             const std::string& memo) {
  CDistrictCodeRecord r;
  r.DistCode = code;
  r.CompCode = "001";
  r.DistName = name;
  r.Grade = grade;
  r.EndFlag = static_cast<unsigned char>(flag);
  r.Memo = memo;
  return r;
}

// What each case starts from: a name with two trailing blanks, the largest Grade, an
// empty memo (stored as one blank).
std::vector<CDistrictCodeRecord> Start() {
  return {District("A1", "a  ", 2147483647, 0, ""), District("A2", "b", 1, 1, "m"), District("T1", "t", 0, 0, "x")};
}

// The rows as the server reads them back: "code|name|Grade|EndFlag|memo", texts as stored.
const std::vector<std::string> kStartRows = {"A1|a  |2147483647|0| ", "A2|b|1|1|m", "T1|t|0|0|x"};

enum class Ask { Save, Read, Execute, Delete };

struct Case {
  const char* name;
  Ask ask;
  std::string sql;                 // Execute and Delete
  CDistrictCodeRecord row;         // Save and Read (its key)
  std::string answer;              // "Y" or "N"; a read: "Y code/name" or "N"
  const char* reason_part;         // a refusal's reason holds it ("": any reason; nullptr: none asked)
  std::vector<std::string> rows;   // the table after
};

std::string Text(int bytes, char c) { return std::string(static_cast<size_t>(bytes), c); }

std::vector<Case> Cases() {
  const std::string cut = GBK_TEXT("中文").substr(0, 3);  // a character cut in half at the end
  const std::string thirty = Text(30, 'n');                // longer than DistName's 20 bytes
  return {
      // Trailing blanks do not count: in keys, in reads and in comparisons.
      {"save_of_a_key_with_a_trailing_blank_rewrites_its_row", Ask::Save, "", District("T1 ", "t2", 3, 0, "y"), "Y",
       nullptr, {"A1|a  |2147483647|0| ", "A2|b|1|1|m", "T1|t2|3|0|y"}},
      {"read_by_a_key_with_trailing_blanks", Ask::Read, "", District("A2  ", "", 0, 0, ""), "Y A2/b", nullptr,
       kStartRows},
      {"empty_texts_are_found_by_an_empty_literal", Ask::Execute, "update DistrictCode set Grade = 5 where Memo = \"\"",
       {}, "Y", nullptr, {"A1|a  |5|0| ", "A2|b|1|1|m", "T1|t|0|0|x"}},
      {"a_literal_finds_a_text_with_trailing_blanks", Ask::Execute,
       "update DistrictCode set Memo = 'found' where DistName = 'a'", {}, "Y", nullptr,
       {"A1|a  |2147483647|0|found", "A2|b|1|1|m", "T1|t|0|0|x"}},
      {"a_literal_with_trailing_blanks_finds_the_text", Ask::Delete,
       "delete from DistrictCode where DistCode = 'A2  '", {}, "Y", nullptr,
       {"A1|a  |2147483647|0| ", "T1|t|0|0|x"}},
      {"an_insert_of_a_key_that_differs_in_trailing_blanks_only", Ask::Execute,
       "insert into DistrictCode (DistCode, CompCode, DistName) values ('A2 ', '001', 'twice')", {}, "N", "",
       kStartRows},
      {"a_text_keeps_its_trailing_blanks", Ask::Execute, "update DistrictCode set Memo = 'k  ' where DistCode = 'T1'",
       {}, "Y", nullptr, {"A1|a  |2147483647|0| ", "A2|b|1|1|m", "T1|t|0|0|k  "}},
      // Values a column cannot hold are refused, the rows left as they were.
      {"a_whole_number_beyond_32_bits", Ask::Execute, "update DistrictCode set Grade = Grade + 1 where DistCode = 'A1'",
       {}, "N", "", kStartRows},
      {"an_insert_of_a_whole_number_beyond_32_bits", Ask::Execute,
       "insert into DistrictCode (DistCode, CompCode, Grade) values ('N1', '001', 2147483648)", {}, "N", "",
       kStartRows},
      {"the_smallest_whole_number", Ask::Execute,
       "update DistrictCode set Grade = -2147483648 where DistCode = 'A2'", {}, "Y", nullptr,
       {"A1|a  |2147483647|0| ", "A2|b|-2147483648|1|m", "T1|t|0|0|x"}},
      {"a_text_in_a_number_column", Ask::Execute, "update DistrictCode set Grade = 'abc' where DistCode = 'A2'", {},
       "N", "", kStartRows},
      {"a_number_text_in_a_number_column", Ask::Execute, "update DistrictCode set Grade = '12' where DistCode = 'A2'",
       {}, "Y", nullptr, {"A1|a  |2147483647|0| ", "A2|b|12|1|m", "T1|t|0|0|x"}},
      {"a_fraction_in_a_number_column_is_rounded", Ask::Execute,
       "update DistrictCode set Grade = 2.5 where DistCode = 'A2'", {}, "Y", nullptr,
       {"A1|a  |2147483647|0| ", "A2|b|3|1|m", "T1|t|0|0|x"}},
      {"a_yes_no_column_beyond_16_bits", Ask::Execute, "update DistrictCode set EndFlag = 40000 where DistCode = 'A2'",
       {}, "N", "", kStartRows},
      {"a_statement_whose_text_is_not_gbk", Ask::Execute,
       "update DistrictCode set DistName = 'x\x80' where DistCode = 'A2'", {}, "N", "GBK", kStartRows},
      {"a_statement_with_a_character_cut_in_half", Ask::Execute,
       "update DistrictCode set Memo = '" + cut + "' where DistCode = 'A2'", {}, "N", "GBK", kStartRows},
      {"a_delete_whose_text_is_not_gbk", Ask::Delete, "delete from DistrictCode where DistName = '\xFF'", {}, "N",
       "GBK", kStartRows},
      {"a_refused_statement_undoes_the_one_before_it", Ask::Execute,
       "update DistrictCode set DistName = 'z' where DistCode = 'T1'; "
       "update DistrictCode set Grade = 'abc' where DistCode = 'A2'",
       {}, "N", "", kStartRows},
      {"a_save_with_a_text_that_is_not_gbk", Ask::Save, "", District("A2", "b\xFF", 1, 1, "m"), "N", "GBK",
       kStartRows},
      {"a_save_with_a_character_cut_in_half", Ask::Save, "", District("N2", "n", 0, 0, cut), "N", "GBK", kStartRows},
      {"a_save_with_chinese_texts", Ask::Save, "", District("N3", GBK_TEXT("华东"), 0, 0, GBK_TEXT("中文")), "Y",
       nullptr, {"A1|a  |2147483647|0| ", "A2|b|1|1|m", "N3|" + GBK_TEXT("华东") + "|0|0|" + GBK_TEXT("中文"),
                 "T1|t|0|0|x"}},
      // Lengths: a save is held to its columns' lengths, a client's statement to none.
      {"a_save_of_a_text_longer_than_its_column", Ask::Save, "", District("A2", thirty, 1, 1, "m"), "N", nullptr,
       kStartRows},
      {"a_statement_writes_a_text_longer_than_its_column", Ask::Execute,
       "update DistrictCode set DistName = '" + thirty + "' where DistCode = 'A2'", {}, "Y", nullptr,
       {"A1|a  |2147483647|0| ", "A2|" + thirty + "|1|1|m", "T1|t|0|0|x"}},
  };
}

class ClientValues : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    std::string why;
    if (!engine_.Prepare(GetParam(), &why)) GTEST_SKIP() << why;
    ASSERT_TRUE(engine_.Start()) << engine_.server().Output();
    admin_ = testsupport::LoggedIn(engine_.port(), testsupport::AdminLogin(1));
  }

  CMessageRecord Statement(const std::string& msgcode, const std::string& src, const std::string& sql) {
    CSortByRecord p;
    p.key1 = sql;
    return testsupport::Ask(*admin_, RecordMessage(p, "SB", msgcode, src));
  }

  // The table as the server reads its values: texts as stored, numbers as whole numbers.
  std::vector<std::string> Rows() {
    if (!direct_) direct_ = engine_.Direct();
    auto rs = direct_->QueryBound("SELECT distcode, distname, grade, endflag, memo FROM districtcode ORDER BY distcode", {},
                             plat::db::RecordsetType::ForwardOnly);
    std::vector<std::string> rows;
    for (; !rs->IsEOF(); rs->MoveNext()) {
      rows.push_back(rs->GetValue(0).AsText() + "|" + rs->GetValue(1).AsText() + "|" +
                     std::to_string(rs->GetValue(2).AsLong()) + "|" + std::to_string(rs->GetValue(3).AsLong()) + "|" +
                     rs->GetValue(4).AsText());
    }
    return rows;
  }

  void Restart() {
    ASSERT_EQ(Statement("E1", "ExecuteSQL", "delete from DistrictCode").dest, "Y");
    for (const CDistrictCodeRecord& r : Start()) ASSERT_EQ(testsupport::Save(*admin_, r), "Y") << r.DistCode;
    ASSERT_EQ(Rows(), kStartRows);
  }

  testsupport::EngineServer engine_;
  std::unique_ptr<SessionClient> admin_;
  std::unique_ptr<plat::db::Database> direct_;
};

INSTANTIATE_TEST_SUITE_P(Engines, ClientValues, ::testing::Values(Kind::Sqlite, Kind::Postgres),
                         [](const auto& info) { return std::string(testdb::KindName(info.param)); });

TEST_P(ClientValues, AnswersAndRowsAlikeOnBothEngines) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    Restart();
    std::string answer, reject;
    switch (c.ask) {
      case Ask::Save: {
        const CMessageRecord reply = testsupport::Ask(*admin_, RecordMessage(c.row, testsupport::CodeOf(c.row), "W1"));
        answer = reply.dest;
        reject = reply.reject;
        break;
      }
      case Ask::Read: {
        bool found = false;
        const CDistrictCodeRecord read = testsupport::Read(*admin_, c.row, &found);
        answer = found ? "Y " + read.DistCode + "/" + read.DistName : "N";
        break;
      }
      case Ask::Execute:
      case Ask::Delete: {
        const CMessageRecord reply = c.ask == Ask::Execute ? Statement("E1", "ExecuteSQL", c.sql)
                                                           : Statement("D1", "Delete", c.sql);
        answer = reply.dest;
        reject = reply.reject;
        break;
      }
    }
    EXPECT_EQ(answer, c.answer) << reject;
    if (c.answer == "N" && c.reason_part != nullptr) {
      EXPECT_FALSE(reject.empty() || reject == " ");
      EXPECT_NE(reject.find(c.reason_part), std::string::npos) << reject;
    }
    EXPECT_EQ(Rows(), c.rows);
  }
}

}  // namespace
