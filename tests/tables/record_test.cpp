/*
 * Checks how a table record passes between its forms: message body, INSERT and UPDATE text, key
 * values and the columns of a recordset. Many cases share the nine-column row of WorkedDistrict;
 * other records add doubles, a key of six columns and a memo without a maximum. RowRecordset takes
 * the place of a database: it offers one fixed row to the loads and keeps what the setters and a
 * seek hand over. The last test compares text rendered straight from a row with that of a record
 * loaded from the same row, so that both paths must follow the same rules.
 */
#include "tables/record.h"

#include <gtest/gtest.h>

#include <map>

#include "message/text_utils.h"
#include "platform/text.h"
#include "tables/collaboration/InstantMessage.h"
#include "tables/partners/Customer.h"
#include "tables/partners/DistrictCode.h"
#include "tables/system/GlobalConfig.h"
#include "tables/system/SortBy.h"

namespace {

using plat::db::Value;

// One row of named columns; records what the setters write.
class RowRecordset : public plat::db::Recordset {
 public:
  RowRecordset(std::vector<std::string> names, std::vector<Value> row)
      : names_(std::move(names)), row_(std::move(row)) {}
  int FieldCount() const override { return static_cast<int>(names_.size()); }
  std::string FieldName(int i) const override { return names_.at(static_cast<size_t>(i)); }
  // Throws for a position outside the row, so a load that asks for a column it did not find fails
  // visibly instead of getting an empty value.
  Value GetValue(int i) override {
    if (i < 0 || static_cast<size_t>(i) >= row_.size()) throw plat::db::DbError("no such column");
    return row_[static_cast<size_t>(i)];
  }
  // The single row is current all the time and the moves do nothing; code that runs until IsEOF
  // would never end on this class.
  bool IsEOF() const override { return false; }
  bool IsBOF() const override { return false; }
  void MoveNext() override {}
  void MovePrev() override {}
  void MoveFirst() override {}
  void MoveLast() override {}
  long RecordCount() override { return 1; }
  void AddNew() override {}
  void Edit() override {}
  // `set` keeps the last value for each column, `order` every write in its sequence, so a test can
  // see both what was stored and whether a column was written twice.
  void SetValue(const std::string& column, const Value& v) override {
    if (column == "refuse") throw plat::db::DbError("refused");
    set[column] = v;
    order.push_back(column);
  }
  void Update() override {}
  void CancelUpdate() override {}
  // Reports a hit for any key; what a test can check is the key itself, kept in `sought`.
  bool Seek(const std::vector<Value>& key) override {
    sought = key;
    return true;
  }

  std::map<std::string, Value> set;
  std::vector<std::string> order;
  std::vector<Value> sought;

 private:
  std::vector<std::string> names_;
  std::vector<Value> row_;
};

// Fills all nine columns. PostCode and Memo are empty while PhoneCode is a single blank, so the
// tests see that both are written alike.
CDistrictCodeRecord WorkedDistrict() {
  CDistrictCodeRecord r;
  r.DistCode = "01";
  r.CompCode = "001";
  r.DistName = "East";
  r.PostCode = "";
  r.PhoneCode = " ";
  r.Grade = 2;
  r.EndFlag = 1;
  r.Memo = "";
  r.updatetime = "20261214-10:00:00";
  return r;
}

TEST(DistrictCodeRecord, WorkedExample) {
  CDistrictCodeRecord r = WorkedDistrict();
  CMessageRecord m;
  r.ToText(m);
  // PostCode, PhoneCode and Memo each leave only their separator: the single blank of PhoneCode is
  // dropped in a body. In the statements below it is the other way round, and the empty texts
  // become ' '.
  EXPECT_EQ(m.socketmsg, "01\x08" "001\x08" "East\x08\x08\x08" "2\x08" "1\x08\x08" "20261214-10:00:00\x08");
  // The INSERT names no columns, so the values must stand in the table's own column order, with
  // none left out.
  EXPECT_EQ(r.BuildInsertSql("DistrictCode"),
            "INSERT INTO DistrictCode VALUES ( '01', '001', 'East', ' ', ' ', 2, 1, ' ', "
            "'20261214-10:00:00' )");
  EXPECT_EQ(r.BuildUpdateSql("DistrictCode"),
            "UPDATE DistrictCode SET DistrictCode.DISTNAME = 'East', DistrictCode.POSTCODE = ' ', "
            "DistrictCode.PHONECODE = ' ', DistrictCode.GRADE = 2, DistrictCode.ENDFLAG = 1, "
            "DistrictCode.MEMO = ' ', DistrictCode.UPDATETIME = '20261214-10:00:00' WHERE  "
            "DistrictCode.DISTCODE = '01' and DistrictCode.COMPCODE = '001'");
}

TEST(DistrictCodeRecord, BodyRoundTripKeepsHeaderAndColumns) {
  CDistrictCodeRecord r = WorkedDistrict();
  // The record carries the message header itself; ToMessage writes it with the body, and FromText
  // must take it over from the parsed message along with the columns.
  r.msgtype = "10";
  r.logid = 77;
  std::string wire;
  r.ToMessage(wire);
  CMessageRecord m;
  m.FromWireText(wire);
  CDistrictCodeRecord back;
  back.FromText(m);
  EXPECT_EQ(back.msgtype, "10");
  EXPECT_EQ(back.logid, 77);
  EXPECT_EQ(back.DistName, "East");
  EXPECT_EQ(back.PhoneCode, "");  // a single blank travels as nothing
  EXPECT_EQ(back.Grade, 2);
  EXPECT_EQ(back.EndFlag, 1);
  EXPECT_EQ(back.updatetime, "20261214-10:00:00");
}

// Missing tokens give empty or zero columns, surplus ones are ignored: in extra_tokens Grade is
// the sixth, 6, and EndFlag the seventh, 0. Reading a number stops at the comma, so "1,234" gives
// 1 here, and an EndFlag of "7" becomes 1.
TEST(RecordBody, ShortAndOddBodies) {
  struct Case {
    const char* name;
    std::string body;
    std::string dist, comp;
    int32_t grade;
    unsigned char endflag;
  } cases[] = {
      {"no_separator", "abc", "abc", "", 0, 0},
      {"grouped_whole_number", "a\x08" "b\x08\x08\x08\x08" "1,234\x08" "7\x08", "a", "b", 1, 1},
      {"letters_as_number", "\x08\x08\x08\x08\x08" "x\x08" "x\x08", "", "", 0, 0},
      {"extra_tokens", "1\x08" "2\x08" "3\x08" "4\x08" "5\x08" "6\x08" "0\x08" "8\x08" "9\x08" "10\x08",
       "1", "2", 6, 0},
  };
  for (const Case& c : cases) {
    CMessageRecord m;
    m.socketmsg = c.body;
    CDistrictCodeRecord r;
    // A value no case expects: it shows that FromText resets a column even when the body ends
    // before it, as with "abc".
    r.Grade = 99;
    r.FromText(m);
    EXPECT_EQ(r.DistCode, c.dist) << c.name;
    EXPECT_EQ(r.CompCode, c.comp) << c.name;
    EXPECT_EQ(r.Grade, c.grade) << c.name;
    EXPECT_EQ(r.EndFlag, c.endflag) << c.name;
  }
}

// A body has eight decimals, except that zero is a bare "0"; a statement has ten, right-aligned to
// 20 characters. So 12.5 becomes "12.50000000" in one and eight blanks less one before
// "12.5000000000" in the other.
TEST(RecordBody, DoublesInBodyAndStatements) {
  struct Case {
    double value;
    std::string body, sql;
  } cases[] = {
      {0.0, "0", "        0.0000000000"},
      {0.5, "0.50000000", "        0.5000000000"},
      {-1, "-1.00000000", "       -1.0000000000"},
      {12.5, "12.50000000", "       12.5000000000"},
      {1234567.123456789, "1234567.12345679", "  1234567.1234567889"},
  };
  for (const Case& c : cases) {
    CGlobalConfigRecord r;
    r.mainid = "m";
    r.dd = c.value;
    CMessageRecord m;
    r.ToText(m);
    std::string body = m.socketmsg;
    std::string rest = body;
    // Drops the five columns before dd, so that the next token is the double under test.
    for (int i = 0; i < 5; ++i) NextToken(rest, "\x08");
    EXPECT_EQ(NextToken(rest, "\x08"), c.body);
    // The separators on both sides are part of the search, so padding of another width fails too.
    EXPECT_NE(r.BuildInsertSql("GlobalConfig").find(", " + c.sql + ", 0,"), std::string::npos)
        << r.BuildInsertSql("GlobalConfig");
  }
}

// An empty key is treated in two ways: the INSERT stores CompCode as ' ', while the WHERE clause
// compares it with ''. Apostrophes are doubled in both, double quotes pass unchanged.
TEST(RecordSql, QuotesAndEmptyKeys) {
  CDistrictCodeRecord r;
  r.DistCode = "O'Brien";
  r.CompCode = "";
  r.DistName = "say \"hi\"";
  std::string insert = r.BuildInsertSql("DistrictCode");
  EXPECT_NE(insert.find("( 'O''Brien', ' ', 'say \"hi\"', "), std::string::npos) << insert;
  std::string update = r.BuildUpdateSql("DistrictCode");
  EXPECT_NE(update.find("WHERE  DistrictCode.DISTCODE = 'O''Brien' and DistrictCode.COMPCODE = ''"),
            std::string::npos)
      << update;
}

TEST(RecordSql, SortByDoubleKeysInCondition) {
  CSortByRecord r;
  r.key1 = "k";
  r.num1 = 1.5;
  r.num3 = -2;
  // The runs of blanks come from the fixed width of doubles: 1.5000000000 has 12 characters, so
  // eight blanks of padding follow the one after the equals sign; the minus sign of -2 takes one
  // of them.
  std::string update = r.BuildUpdateSql("SortBy");
  EXPECT_NE(update.find("WHERE  SortBy.KEY1 = 'k' and SortBy.NUM1 =         1.5000000000 and "
                        "SortBy.KEY2 = '' and SortBy.NUM2 =         0.0000000000 and SortBy.KEY3 = '' "
                        "and SortBy.NUM3 =        -2.0000000000"),
            std::string::npos)
      << update;
  // The values alternate as the key columns do, so position 1 is num1 and position 2 is key2,
  // which was never set.
  std::vector<Value> key = r.KeyValues();
  ASSERT_EQ(key.size(), 6u);
  EXPECT_EQ(key[1], Value::Double(1.5));
  EXPECT_EQ(key[2], Value::Text(" "));  // empty texts are stored as one blank
}

// DistName holds 20 bytes: five times the four-byte sample fills it exactly, ten characters in
// all, and one more letter is too much.
TEST(RecordLengths, CountGbkBytes) {
  const std::string chinese = plat::Utf8ToGbk("东区");  // two characters, four bytes
  struct Case {
    std::string dist_name;
    int expected;
  } cases[] = {
      {std::string(20, 'x'), 1},
      {std::string(21, 'x'), 0},
      {chinese + chinese + chinese + chinese + chinese, 1},   // 20 bytes
      {chinese + chinese + chinese + chinese + chinese + "x", 0},  // 21 bytes
  };
  for (const Case& c : cases) {
    CDistrictCodeRecord r;
    r.DistName = c.dist_name;
    EXPECT_EQ(r.CheckLengths(), c.expected) << c.dist_name.size();
  }
  CDistrictCodeRecord r;
  r.updatetime = std::string(21, '1');  // the last column is checked too
  EXPECT_EQ(r.CheckLengths(), 0);
  CInstantMessageRecord im;
  im.Content = std::string(100000, 'c');  // a memo has no maximum
  EXPECT_EQ(im.CheckLengths(), 1);
}

// The qualified name matches although its case differs from the table's, and so does DISTCODE;
// CodeX belongs to no column and is passed over. CompCode is not in the row and keeps its value.
TEST(RecordLoad, DaoMapFindsPlainAndTableQualifiedNames) {
  RowRecordset rs({"districtcode.DistName", "Grade", "CodeX", "DISTCODE"},
                  {Value::Text("West"), Value::Long(5), Value::Text("no"), Value::Text("07")});
  CDistrictCodeRecord r;
  r.CompCode = "keep";
  r.GetFieldsDao(rs);
  EXPECT_EQ(r.DistName, "West");
  EXPECT_EQ(r.Grade, 5);
  EXPECT_EQ(r.DistCode, "07");
  EXPECT_EQ(r.CompCode, "keep");

  CDistrictCodeRecord o;
  o.DistName = "keep";
  o.GetFieldsOdbc(rs);  // the ODBC load knows only the plain form
  EXPECT_EQ(o.DistName, "keep");
  EXPECT_EQ(o.Grade, 5);
}

TEST(RecordLoad, FromMapConvertsAndSkipsMissing) {
  CDistrictCodeRecord r;
  r.Memo = "keep";
  std::vector<std::string> values = {"1,234", "2", "D1", " 9 "};
  // Each entry is a column name in capitals and a position in `values`. DISTCODEX-003 must not be
  // taken for DISTCODE, which gets "D1" from position 2. Unlike in a body, the grouping comma is
  // skipped, so "1,234" gives 1234; an EndFlag of "2" becomes 1.
  r.GetFieldsFromMap(",GRADE-000,ENDFLAG-001,DISTCODE-002,DISTCODEX-003,POSTCODE-009,", values);
  EXPECT_EQ(r.Grade, 1234);
  EXPECT_EQ(r.EndFlag, 1);
  EXPECT_EQ(r.DistCode, "D1");
  EXPECT_EQ(r.PostCode, "");  // position beyond the values: left alone
  EXPECT_EQ(r.Memo, "keep");
}

TEST(RecordStore, SettersByNameAndEmptyTexts) {
  RowRecordset rs({}, {});
  CDistrictCodeRecord r = WorkedDistrict();
  r.SetFields(rs);
  // SetFields writes all nine columns, as for a new row; SetNonKeyFields further down leaves out
  // the two key columns and writes seven, so an edited row keeps its key.
  ASSERT_EQ(rs.order.size(), 9u);
  EXPECT_EQ(rs.order.front(), "DistCode");
  EXPECT_EQ(rs.set["PostCode"], Value::Text(" "));
  EXPECT_EQ(rs.set["Grade"], Value::Long(2));
  EXPECT_EQ(rs.set["EndFlag"], Value::Bool(true));

  RowRecordset edit({}, {});
  r.SetNonKeyFields(edit);
  EXPECT_EQ(edit.order.size(), 7u);
  EXPECT_EQ(edit.set.count("DistCode"), 0u);
  EXPECT_EQ(edit.set.count("CompCode"), 0u);
}

TEST(RecordStore, SeekKeyTakesTypedValues) {
  RowRecordset rs({}, {});
  // Each argument becomes a key value of its own type, in the order given, and an empty text
  // becomes one blank, just as KeyValues does it. The 1 stands for the hit that Seek reports.
  EXPECT_EQ(SeekKey(rs, std::string("k"), 1.5, std::string(""), 0.0, std::string("z"), 2.0), 1);
  ASSERT_EQ(rs.sought.size(), 6u);
  EXPECT_EQ(rs.sought[1], Value::Double(1.5));
  EXPECT_EQ(rs.sought[2], Value::Text(" "));
}

TEST(RecordCopy, GlobalConfigAssignmentCopiesHeaderAndColumns) {
  CGlobalConfigRecord a;
  a.mainid = "auto";
  a.nn = 3;
  a.dd = 2.5;
  a.msgtype = "GF";
  a.logid = 9;
  CGlobalConfigRecord b;
  b = a;
  EXPECT_EQ(b.mainid, "auto");
  EXPECT_EQ(b.nn, 3);
  EXPECT_EQ(b.dd, 2.5);
  EXPECT_EQ(b.msgtype, "GF");
  EXPECT_EQ(b.logid, 9);
  // Compares addresses: records of one type share a single description, and assignment must leave
  // that link as it is.
  EXPECT_EQ(&b.desc(), &CGlobalConfigRecord::Desc());
}

TEST(TableDescs, AlternateKeysKeepTheirOwnOrder) {
  // alt_key holds positions in the column list, not names, so they are looked up before comparing.
  // A table without an alternate key, as SortBy, has an empty list.
  const TableDesc& d = CDistrictCodeRecord::Desc();
  ASSERT_EQ(d.alt_key.size(), 2u);
  EXPECT_EQ(d.columns[static_cast<size_t>(d.alt_key[0])].name, std::string("CompCode"));
  EXPECT_EQ(d.columns[static_cast<size_t>(d.alt_key[1])].name, std::string("DistName"));
  CDistrictCodeRecord r;
  r.CompCode = "001";
  r.DistName = "East";
  EXPECT_EQ(r.AltKeyValues(), (std::vector<Value>{Value::Text("001"), Value::Text("East")}));
  EXPECT_TRUE(CSortByRecord::Desc().alt_key.empty());
}

// The rows of a query rendered straight to a record's text give what a record loaded from
// the row writes, for every kind of value and column, names found as the loads find them.
TEST(RowText, RendersWhatALoadedRecordWrites) {
  struct Case {
    const char* name;
    std::vector<std::string> names;
    std::vector<Value> row;
  } cases[] = {
      {"every column by name", {"DistCode", "CompCode", "DistName", "PostCode", "PhoneCode", "Grade", "EndFlag", "Memo",
                                "updatetime"},
       {Value::Text("01"), Value::Text("001"), Value::Text("East"), Value::Text(""), Value::Text(" "), Value::Long(2),
        Value::Long(1), Value(), Value::Text("20261214-10:00:00")}},
      {"names in other cases, some missing", {"distcode", "COMPCODE", "grade"},
       {Value::Text("02"), Value::Text("002"), Value::Text("12abc")}},
      {"numbers in text columns, texts in number columns", {"DistCode", "DistName", "Grade", "EndFlag"},
       {Value::Long(7), Value::Double(2.5), Value::Text(" 3,5"), Value::Text("0.0")}},
      {"a joined column named with its table", {"x", "DISTRICTCODE.DISTNAME", "Grade"},
       {Value::Text("y"), Value::Text("joined"), Value()}},
      {"doubles", {"CusCode", "DisRate", "CreLine", "ARMoney"},
       {Value::Text("c"), Value::Double(0.125), Value::Text("3.25"), Value()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row is read as both tables, so columns that one of them does not know are covered as
    // well: of the row with CusCode, the district record finds nothing and must still render all
    // its columns.
    for (const TableDesc* desc : {&CDistrictCodeRecord::Desc(), &CCustomerRecord::Desc()}) {
      // The two loads differ for the joined column: only the DAO one finds DISTRICTCODE.DISTNAME.
      // The renderer is told which rule applies and has to leave DistName empty under the other.
      for (bool odbc : {false, true}) {
        RowRecordset rs(c.names, c.row);
        std::unique_ptr<CTableRecord> record = desc->make();
        if (odbc) {
          record->GetFieldsOdbc(rs);
        } else {
          record->GetFieldsDao(rs);
        }
        CMessageRecord loaded;
        record->ToText(loaded);
        std::string rendered;
        // The renderer is built from the description and the recordset first, and Append then adds
        // the current row's text to `rendered`.
        CRowText(*desc, rs, odbc).Append(rs, rendered);
        EXPECT_EQ(rendered, loaded.socketmsg) << desc->name << (odbc ? " from ODBC" : " from DAO");
      }
    }
  }
}

}  // namespace
