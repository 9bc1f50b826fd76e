// The master-data text import: reading the file, its separator, lines and fields, and the
// item, item-property, customer and vendor imports on a small account set.
#include "tools/text_import.h"

#include <gtest/gtest.h>

#include <fstream>
#include <utility>

#include "platform/text.h"
#include "tables/items/Inventory.h"
#include "tables/items/InventoryClass.h"
#include "tables/partners/Customer.h"
#include "tables/partners/CustomerClass.h"
#include "tables/partners/Vendor.h"
#include "tables/record.h"
#include "tables/system/GenericConfig.h"
#include "tests/tools/tool_fixture.h"

namespace {

using testdb::Kind;
using tooltest::Books;
using tooltest::Count;

// Literals in this file are UTF-8, while the importer works on GBK bytes, so Chinese text goes
// through here both as input and as expected value.
std::string G(const char* utf8) { return plat::Utf8ToGbk(utf8); }

// A plain comma is preferred to a tab wherever the two stand, and the search covers only a first
// line that is ended by CR or LF. Without such an end, or without a separator in that line, the
// result is empty, which the import later reports as NoSeparator.
TEST(ImportText, TheSeparatorIsTheFirstOfThreeInTheFirstLine) {
  const std::string fw = G("，");
  struct Case {
    std::string text;
    std::string separator;
  } cases[] = {
      {"a,b\nc", ","},
      {"a\tb,c\nd", ","},  // the order decides, not the position
      {"a\tb\nc,d", "\t"},
      {"a" + fw + "b\r\n", fw},
      {"a,b", ""},          // no line end at all
      {"word\na,b\n", ""},  // the first line has none
      {"a,b\rc", ","},      // CR when there is no LF
      {"", ""},
      // The bytes of "，" (A3 AC) across two characters do not count: B0 A3, then AC A1.
      {std::string("\xB0\xA3\xAC\xA1\n"), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(FindSeparator(c.text), c.separator) << c.text;
}

TEST(ImportText, LinesEndAtCrOrLf) {
  for (const std::string& text : {std::string("a,1\r\nb,2\r\n"), std::string("a,1\nb,2\n"), std::string("a,1\rb,2\r")}) {
    std::vector<std::string> lines;
    // The loop has no step of its own: NextLine must move pos forward on each call, past the line
    // end it found. Empty results are dropped because a CR LF yields one between its two bytes.
    for (size_t pos = 0; pos < text.size();) {
      std::string line = NextLine(text, &pos);
      if (!line.empty()) lines.push_back(line);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"a,1", "b,2"})) << text;
  }
  // Traced through "x\r\ny": the first call stops at the CR and leaves pos at 2, the second finds
  // the LF at once and leaves 3, the third takes "y" without a line end and leaves 4, the size.
  size_t pos = 0;
  const std::string crlf = "x\r\ny";
  EXPECT_EQ(NextLine(crlf, &pos), "x");
  EXPECT_EQ(NextLine(crlf, &pos), "");  // what a CR LF leaves behind the CR
  EXPECT_EQ(NextLine(crlf, &pos), "y");
  EXPECT_EQ(pos, crlf.size());
}

// The result has exactly as many fields as asked for: missing ones come back empty and surplus
// ones are dropped, so callers can index it without checking its size.
TEST(ImportText, FieldsAreTrimmedAndTheFirstFiveLoseTheirQuotes) {
  using V = std::vector<std::string>;
  EXPECT_EQ(SplitFields(" \"ABC\" ,x", ",", 3), (V{"ABC", "x", ""}));
  // Only one quote goes from each end, so a doubled pair leaves a single pair behind.
  EXPECT_EQ(SplitFields("\"\"ABC\"\",x", ",", 2), (V{"\"ABC\"", "x"}));
  // A field that is one lone quote becomes empty; the same character must not be taken off twice.
  EXPECT_EQ(SplitFields("\",x", ",", 2), (V{"", "x"}));
  EXPECT_EQ(SplitFields("a,b,c,d,e,\"f\"", ",", 6), (V{"a", "b", "c", "d", "e", "\"f\""}));
  // Trimming comes before the quotes are removed, so blanks inside the quotes survive.
  EXPECT_EQ(SplitFields("\" a b \",2", ",", 2), (V{" a b ", "2"}));
  EXPECT_EQ(SplitFields("1,2,3,4,5,6,7,8", ",", 5), (V{"1", "2", "3", "4", "5"}));
  EXPECT_EQ(SplitFields("1\t2,3", "\t", 3), (V{"1", "2,3", ""}));
  const std::string fw = G("，");
  EXPECT_EQ(SplitFields(G("岳枫") + fw + " " + G("软件"), fw, 2), (V{G("岳枫"), G("软件")}));
  EXPECT_EQ(SplitFields("   ", ",", 2), (V{"", ""}));
}

// The limit counts bytes, and a Chinese character takes two in GBK. Cutting the six bytes of three
// characters at 5 would leave half of the third, so the cut falls back to 4.
TEST(ImportText, CutsNeverSplitACharacter) {
  EXPECT_EQ(CutText("abcdef", 4), "abcd");
  EXPECT_EQ(CutText(G("中国人"), 4), G("中国"));
  EXPECT_EQ(CutText(G("中国人"), 5), G("中国"));
  // The leading single byte shifts the pairs: a cut at 4 would split the last character, so 3
  // bytes remain.
  EXPECT_EQ(CutText("a" + G("中国"), 4), "a" + G("中"));
  EXPECT_EQ(CutText("abc", 40), "abc");
  EXPECT_EQ(ImportMnemonic(std::string(20, 'A')), std::string(19, 'A'));
  EXPECT_EQ(ImportMnemonic(std::string(19, 'b')), std::string(19, 'B'));
}

// Gives each test an empty account set of its own on the engine named by the parameter, plus
// helpers that write import files and read records back through the same gateway.
class ImportTest : public ::testing::TestWithParam<Kind> {
 protected:
  // A skip raised in SetUp keeps the test body from running, so gw() is not reached with a null
  // books_ when the engine is unavailable.
  void SetUp() override {
    std::string why;
    books_ = Books::Make(GetParam(), 1, &why);
    if (!books_) GTEST_SKIP() << why;
  }
  CDbGateway& gw() { return books_->gw(); }

  // The running number keeps several files of one test apart. Binary mode keeps CR and LF as
  // given, and the temporary stream is closed at the end of its statement, so the bytes are on
  // disk before the path is returned.
  std::string File(const std::string& bytes) {
    const std::string path = books_->place().dir() + "/import" + std::to_string(files_++) + ".txt";
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  void SetCounter(const char* name, const char* content) {
    CGenericConfigRecord c;
    c.mainid = name;
    c.subid = "id001";
    c.content = content;
    gw().Upsert(c);
  }
  // A missing record is reported as a failure but does not stop the test; the caller then compares
  // against default fields.
  CCustomerRecord Customer(const std::string& code) {
    CCustomerRecord c;
    c.CusCode = code;
    c.CompCode = "001";
    EXPECT_EQ(gw().Get(c), 1) << code;
    return c;
  }

  std::unique_ptr<Books> books_;
  int files_ = 0;
};

// The counter starts at 000007, which the first line takes. The second line's code K1 is stored
// already, so it needs a new number; 000008 is stored too, which leaves 000009. The third customer
// gets 000010, and the counter ends at 000011, the next number to try.
TEST_P(ImportTest, CustomersNeverOverwriteAStoredOne) {
  SetCounter("Customer", "000007");
  CCustomerRecord stored;
  stored.CusCode = "K1";
  stored.CompCode = "001";
  stored.CusName = "kept";
  gw().Upsert(stored);
  stored.CusCode = "000008";  // a number a person typed in earlier
  gw().Upsert(stored);
  const std::string code32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
  const std::string text = ",first,Li,021-1,Road 1,01\r\n"  // no code: 000007
                           "K1,second,,,,\r\n"               // taken: next free number, 000009
                           "K2,,,,,\r\n"                     // no name: skipped
                           "\r\n"
                           ",third," + std::string(35, 'c') + "," + std::string(45, '9') + ",,X\r\n" +
                           code32 + "," + G("中国银行") + ",,,," + G("甲") + "\n";
  ASSERT_EQ(ImportMasterData(gw(), ImportTarget::Customer, File(text), nullptr), ImportResult::Done);
  EXPECT_EQ(Customer("K1").CusName, "kept");
  EXPECT_EQ(Customer("000008").CusName, "kept");
  CCustomerRecord first = Customer("000007");
  EXPECT_EQ(first.CusName, "first");
  EXPECT_EQ(first.ContactPerson, "Li");
  EXPECT_EQ(first.Phone, "021-1");
  EXPECT_EQ(first.Address, "Road 1");
  EXPECT_EQ(first.CCCode, "01");
  EXPECT_EQ(first.CusShort, "FIRST");
  EXPECT_EQ(Customer("000009").CusName, "second");
  EXPECT_EQ(Customer("000009").CCCode, "99");  // an empty class
  // The 35 and 45 bytes given are cut to the widths of their columns, 30 and 40, instead of the
  // line being refused.
  CCustomerRecord third = Customer("000010");
  EXPECT_EQ(third.ContactPerson, std::string(30, 'c'));
  EXPECT_EQ(third.Phone, std::string(40, '9'));
  EXPECT_EQ(third.CCCode, "99");  // one byte of class is not a class
  // The code of 32 bytes is stored under its first 30, so it has to be looked up by the cut form.
  CCustomerRecord bank = Customer(code32.substr(0, 30));
  EXPECT_EQ(bank.CusShort, "ZGYX");  // 行 stands among the X readings
  EXPECT_EQ(bank.CCCode, G("甲"));
  // Two customers stored beforehand plus four imported: 000007, 000009, 000010 and the cut code.
  EXPECT_EQ(Count(books_->db(), "Customer"), 6);
  // Customers without a usable class are filed under 99, so the import also has to provide that
  // class row.
  CCustomerClassRecord unclassified;
  unclassified.CCCode = "99";
  unclassified.CompCode = "001";
  ASSERT_EQ(gw().Get(unclassified), 1);
  EXPECT_EQ(unclassified.CCName, "new");
  CGenericConfigRecord counter;
  counter.mainid = "Customer";
  counter.subid = "id001";
  ASSERT_EQ(gw().Get(counter), 1);
  EXPECT_EQ(counter.content, "000011");
}

// The counter's key is "Verndor" in exactly these letters, and the expected code 000003 comes from
// it. The file also runs a whole import with the full-width comma as separator, its first field
// empty.
TEST_P(ImportTest, VendorsCountOnTheirOwnCounter) {
  SetCounter("Verndor", "000003");
  ASSERT_EQ(ImportMasterData(gw(), ImportTarget::Vendor, File(G("，一厂，王，1，路，AA\n")), nullptr),
            ImportResult::Done);
  CVendorRecord v;
  v.VenCode = "000003";
  v.CompCode = "001";
  ASSERT_EQ(gw().Get(v), 1);
  EXPECT_EQ(v.VenName, G("一厂"));
  EXPECT_EQ(v.VenShort, "YC");
  EXPECT_EQ(v.VCCode, "AA");
  EXPECT_EQ(v.Tax, 0);
}

TEST_P(ImportTest, AFileThatCannotBeReadWritesNothing) {
  EXPECT_EQ(ImportMasterData(gw(), ImportTarget::Customer, books_->place().dir() + "/absent.txt", nullptr),
            ImportResult::CannotOpen);
  // A directory counts as a file that cannot be opened, as does an empty path on the next line.
  EXPECT_EQ(ImportMasterData(gw(), ImportTarget::Customer, books_->place().dir(), nullptr), ImportResult::CannotOpen);
  EXPECT_EQ(ImportMasterData(gw(), ImportTarget::Customer, "", nullptr), ImportResult::CannotOpen);
  EXPECT_EQ(ImportMasterData(gw(), ImportTarget::Customer, File("a,b,c"), nullptr), ImportResult::NoSeparator);
  EXPECT_EQ(ImportMasterData(gw(), ImportTarget::Customer, File("word\na,b\n"), nullptr), ImportResult::NoSeparator);
  // Not even class 99 may appear: the file has to be read and its separator found before the first
  // write.
  EXPECT_EQ(Count(books_->db(), "Customer"), 0);
  EXPECT_EQ(Count(books_->db(), "CustomerClass"), 0);
}

TEST_P(ImportTest, ItemsAndTheirProperties) {
  if (FindTableDesc("InventoryProp") == nullptr) GTEST_SKIP() << "InventoryProp is not described yet";
  CInventoryRecord old;
  old.InvCode = "I9";
  old.CompCode = "001";
  old.InvName = "old";
  old.Weight = 7;
  gw().Upsert(old);
  const std::string name70 = std::string(70, 'n');
  // Of four lines two are stored: I9 replaces the old item and I7 is new, while the line without a
  // code and I5 without a name are left out.
  const std::string text = "I9," + G("新螺丝") + ",M6,PCS,L1,CL\n" + ",no code,,,,\nI5,,,,,\nI7," + name70 + ",,,,\n";
  ASSERT_EQ(ImportMasterData(gw(), ImportTarget::Inventory, File(text), nullptr), ImportResult::Done);
  CInventoryRecord item;
  item.InvCode = "I9";
  item.CompCode = "001";
  ASSERT_EQ(gw().Get(item), 1);
  EXPECT_EQ(item.InvName, G("新螺丝"));
  EXPECT_EQ(item.Model, "M6");
  EXPECT_EQ(item.MUnit, "PCS");
  EXPECT_EQ(item.Label, "L1");
  EXPECT_EQ(item.InvCCode, "CL");
  // The mnemonic of the item's name is kept in ReplaceItem.
  EXPECT_EQ(item.ReplaceItem, "XLS");
  EXPECT_EQ(item.Weight, 0);  // an imported item is written whole
  // The sum is 6 when each of the six flags is 1.
  EXPECT_EQ(item.Sale + item.Purchase + item.Self + item.Comsume + item.Producing + item.Service, 6);
  EXPECT_EQ(item.Accessary, 0);
  CInventoryRecord long_name;
  long_name.InvCode = "I7";
  long_name.CompCode = "001";
  ASSERT_EQ(gw().Get(long_name), 1);
  EXPECT_EQ(long_name.InvName, std::string(60, 'n'));
  EXPECT_EQ(long_name.ReplaceItem, std::string(19, 'N'));
  // Importing an item also makes its InventoryProp row, which the property import below relies on.
  EXPECT_EQ(Count(books_->db(), "Inventory"), 2);
  EXPECT_EQ(Count(books_->db(), "InventoryProp"), 2);
  CInventoryClassRecord unclassified;
  unclassified.InvCCode = "99";
  unclassified.CompCode = "001";
  ASSERT_EQ(gw().Get(unclassified), 1);

  // The first line must stay free of commas: it makes the tab the separator, so "1,200" on the
  // second line remains one field and is read as 1200.
  const std::string props = "I7\t3\t\tKG\t\nI9\t1,200\t15.5\tBOX\t12.5\nNOITEM\t1\t1\tX\t1\n";
  ASSERT_EQ(ImportMasterData(gw(), ImportTarget::InventoryProp, File(props), nullptr), ImportResult::Done);
  std::unique_ptr<CTableRecord> prop = FindTableDesc("InventoryProp")->make();
  const TableDesc& d = prop->desc();
  prop->SetValue(d.FindColumn("InvCode"), plat::db::Value::Text("I9"));
  prop->SetValue(d.FindColumn("CompCode"), plat::db::Value::Text("001"));
  ASSERT_EQ(gw().Get(*prop), 1);
  EXPECT_EQ(prop->GetValue(d.FindColumn("RefCost")).AsDouble(), 1200);
  EXPECT_EQ(prop->GetValue(d.FindColumn("SalePrice")).AsDouble(), 15.5);
  // The file gives the rate in percent: 12.5 is stored as 0.125.
  EXPECT_DOUBLE_EQ(prop->GetValue(d.FindColumn("EarnRate")).AsDouble(), 0.125);
  // The property file's unit goes to the item itself, replacing PCS.
  ASSERT_EQ(gw().Get(item), 1);
  EXPECT_EQ(item.MUnit, "BOX");
  prop->SetValue(d.FindColumn("InvCode"), plat::db::Value::Text("I7"));
  ASSERT_EQ(gw().Get(*prop), 1);
  EXPECT_EQ(prop->GetValue(d.FindColumn("SalePrice")).AsDouble(), 0);
  // Properties are written only onto existing rows, so NOITEM adds none.
  EXPECT_EQ(Count(books_->db(), "InventoryProp"), 2);
}

// Blank lines are left out of lines but still counted in first_refused: in the vendor case the
// refused line is the second one read, yet number 3. An item counts as two rows, itself and its
// property row, so one line can be both written and refused, as with the class that is too long.
TEST_P(ImportTest, TheSummaryCountsLinesRowsAndRefusals) {
  struct Case {
    const char* name;
    ImportTarget target;
    std::string text;
    long lines, rows, refused, first;
    std::string why;
  } cases[] = {
      {"customers", ImportTarget::Customer, "C1,one\r\n\r\n  \r\nC2,two\r\n", 2, 2, 0, 0, ""},
      {"no name on line 3", ImportTarget::Customer, "C1,one\nC2,two\n,\nC4,\n", 4, 2, 2, 3, G("没有客户名称")},
      {"vendors", ImportTarget::Vendor, "V1,x\n\nV3,\n", 2, 1, 1, 3, G("没有供应商名称")},
      {"items", ImportTarget::Inventory, "I1,bolt\n,nut\n", 2, 2, 1, 2, G("没有存货编码")},
      {"a class too long", ImportTarget::Inventory, "I2,bolt,,,," + std::string(20, 'c') + "\n", 1, 1, 1, 1,
       G("有值超过了它的列宽")},
      // Split at the comma of its first line, a tab-separated file finds no item.
      {"tabs with a comma", ImportTarget::InventoryProp, "I1\t1,200\t3\tBOX\t5\nI1\t2\t3\tBOX\t5\n", 2, 0, 2,
       1, G("没有这个存货的参数")},
  };
  // The cases share one account set, so I1 is stored by the time the last one runs. It is refused
  // still, because splitting at the comma makes the code "I1", a tab and "1".
  for (const Case& c : cases) {
    ImportSummary summary;
    ASSERT_EQ(ImportMasterData(gw(), c.target, File(c.text), nullptr, &summary), ImportResult::Done) << c.name;
    EXPECT_EQ(summary.lines, c.lines) << c.name;
    EXPECT_EQ(summary.rows, c.rows) << c.name;
    EXPECT_EQ(summary.refused, c.refused) << c.name;
    EXPECT_EQ(summary.first_refused, c.first) << c.name;
    EXPECT_EQ(summary.why, c.why) << c.name;
  }
  ImportSummary summary;
  summary.lines = 4;
  summary.rows = 2;
  // With nothing refused, the bracket naming the first refused line is left out.
  EXPECT_EQ(ImportSummaryText(summary), G("读入 4 行，写入 2 行，拒绝 0 行"));
  summary.refused = 2;
  summary.first_refused = 3;
  summary.why = G("没有客户名称");
  EXPECT_EQ(ImportSummaryText(summary), G("读入 4 行，写入 2 行，拒绝 2 行（第一个拒绝的是第 3 行：没有客户名称）"));
}

TEST_P(ImportTest, TheProgressCountsTheFilesLines) {
  class Lines : public CToolProgress {
   public:
    void Report(long done, long total) override { seen.emplace_back(done, total); }
    std::vector<std::pair<long, long>> seen;
  } progress;
  // Three lines: a CR LF ends one line, not two.
  ASSERT_EQ(ImportMasterData(gw(), ImportTarget::Customer, File("C1,one\r\nC2,two\r\n\r\n"), &progress),
            ImportResult::Done);
  using P = std::pair<long, long>;
  // A report with 0 done comes before the first line, then one follows each line, the blank one
  // included.
  EXPECT_EQ(progress.seen, (std::vector<P>{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));
}

// Runs each TEST_P above once per engine, with the engine's name in the test's name.
INSTANTIATE_TEST_SUITE_P(Engines, ImportTest, ::testing::Values(Kind::Sqlite, Kind::Postgres),
                         [](const ::testing::TestParamInfo<Kind>& i) { return testdb::KindName(i.param); });

TEST(ImportFile, AtMostThreeMillionBytesUpToTheFirstZero) {
  std::string why;
  auto books = Books::Make(Kind::Sqlite, 1, &why);
  const std::string path = books->place().dir() + "/big.txt";
  std::ofstream(path, std::ios::binary) << std::string(3000010, 'x');
  std::string text;
  ASSERT_TRUE(ReadImportFile(path, &text));
  EXPECT_EQ(text.size(), 3000000u);
  // The explicit length 9 is needed: built from the literal alone, the string would end at the
  // zero byte after 4. Opening the file again also empties it of the earlier content.
  std::ofstream(path, std::ios::binary) << std::string("a,b\n\0c,d\n", 9);
  ASSERT_TRUE(ReadImportFile(path, &text));
  EXPECT_EQ(text, "a,b\n");
}

}  // namespace
