// Setting up and restarting the books, the counters, the document numbers and the base-data
// copy, on a small account set of each engine.
#include "tools/books_setup.h"

#include <gtest/gtest.h>

#include "platform/text.h"
#include "tables/accounting/ACCheck.h"
#include "tables/accounting/ACVoucherType.h"
#include "tables/accounting/Account.h"
#include "tables/accounting/Period.h"
#include "tables/organisation/Company.h"
#include "tables/organisation/GenericDefine.h"
#include "tables/organisation/Warehouse.h"
#include "tables/partners/Customer.h"
#include "tables/partners/Vendor.h"
#include "tables/personnel/HRBaseInfo.h"
#include "tables/personnel/HRPersonDetail.h"
#include "tables/personnel/HRTrain.h"
#include "tables/stock/CurrentStock.h"
#include "tables/system/GenericConfig.h"
#include "tables/system/GlobalConfig.h"
#include "tables/system/UserInfo.h"
#include "tests/tools/tool_fixture.h"
#include "tools/base_data_copy.h"
#include "tools/doc_numbers.h"

namespace {

using testdb::Kind;
using tooltest::Books;
using tooltest::Count;

// Wraps the Chinese literals, written in UTF-8 here, so that they are stored and compared in the
// GBK form the records use.
std::string G(const char* utf8) { return plat::Utf8ToGbk(utf8); }

// February follows a plain every-fourth-year rule with no exception for centuries, so 2100 has 29
// days just like 2012. A month outside 1 to 12 gives 0 rather than an error.
TEST(DaysInMonth, MonthsAndTheFourYearRule) {
  struct Case {
    int year, month, days;
  } cases[] = {{2013, 1, 31}, {2013, 2, 28}, {2012, 2, 29}, {2100, 2, 29}, {2000, 2, 29}, {2013, 4, 30},
               {2013, 12, 31}, {2013, 11, 30}, {2013, 0, 0}, {2013, 13, 0}};
  for (const Case& c : cases) EXPECT_EQ(DaysInMonth(c.year, c.month), c.days) << c.year << "-" << c.month;
}

// The first four characters stay as level one, and what follows is padded on the left with zeros
// to the level-two length: 10011 with length 4 splits into 1001 and 1, giving 10010001. A rest
// already longer than the length is kept as it is (10010101 with 3), a length of 0 pads nothing,
// and a code of four characters or fewer has grade 1.
TEST(ReshapeAccountCode, TheRestPaddedToTheLevelTwoLength) {
  struct Case {
    const char* code;
    int level2;
    const char* reshaped;
    int grade;
  } cases[] = {
      {"1001", 3, "1001", 1},     {"100101", 3, "1001001", 2}, {"10010101", 3, "10010101", 2},
      {"100101", 2, "100101", 2}, {"100", 3, "100", 1},        {"100101", 0, "100101", 2},
      {"10011", 4, "10010001", 2},
  };
  for (const Case& c : cases) {
    int grade = 0;
    EXPECT_EQ(ReshapeAccountCode(c.code, c.level2, &grade), c.reshaped) << c.code;
    EXPECT_EQ(grade, c.grade) << c.code;
  }
}

// Runs each test once per engine on a newly made account set, so tests cannot see each other's
// rows.
class BooksTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    std::string why;
    books_ = Books::Make(GetParam(), 1, &why);
    // Skipping leaves SetUp at once, so FillFixture never meets a null pointer, and the test body
    // is not run for an engine that could not be made.
    if (!books_) GTEST_SKIP() << why;
    tooltest::FillFixture(books_->gw());
  }
  CDbGateway& gw() { return books_->gw(); }

  // Reads a setting of company 001. A missing row comes back as "(none)", which keeps it apart
  // from a row whose content is empty.
  std::string Setting(const char* mainid, const char* subid) {
    CGlobalConfigRecord r;
    r.mainid = mainid;
    r.subid = subid;
    r.CompCode = "001";
    return gw().Get(r) ? r.content : std::string("(none)");
  }
  // Counters have no company column in their key. A counter of one company carries the code in
  // subid instead, as in "id001".
  std::string Counter(const std::string& mainid, const std::string& subid) {
    CGenericConfigRecord r;
    r.mainid = mainid;
    r.subid = subid;
    return gw().Get(r) ? r.content : std::string("(none)");
  }
  // Uses EXPECT because the ASSERT macros cannot be used in a function that returns a value. If
  // the row is missing the failure is reported and the caller goes on with a record that holds
  // little beyond its key.
  CPeriodRecord Month(const char* period, const char* type = "11") {
    CPeriodRecord r;
    r.Period = period;
    r.PeriodType = type;
    r.CompCode = "001";
    EXPECT_EQ(gw().Get(r), 1) << period;
    return r;
  }

  std::unique_ptr<Books> books_;
};

// Takes one account set through the wizard's three steps in order: InitAccountSet empties it and
// adds the administrator, WriteBooksStructure writes the settings and periods, and FinishBooks
// brings in the templates.
TEST_P(BooksTest, TheWizardSetsUpNewBooks) {
  InitAccountSet(gw(), G("新公司"), "BOSS", G("老板"), "pw-boss", nullptr);
  EXPECT_EQ(Count(books_->db(), "Customer"), 0);
  EXPECT_EQ(Count(books_->db(), "SaleOrders"), 0);
  EXPECT_EQ(Count(books_->db(), "UserInfo"), 1);
  // Only the new administrator's password remains.
  EXPECT_EQ(Count(books_->db(), "UserCredential"), 1);
  EXPECT_TRUE(tooltest::PasswordIs(books_->db(), "BOSS", "pw-boss"));
  // U02 is a fixture user, so its old password must stop matching once the set has been emptied.
  EXPECT_FALSE(tooltest::PasswordIs(books_->db(), "U02", "secret-2"));
  CUserInfoRecord admin;
  admin.userid = "BOSS";
  admin.CompCode = "001";
  ASSERT_EQ(gw().Get(admin), 1);
  EXPECT_EQ(admin.userright, G("一级"));
  EXPECT_EQ(admin.status, G("正常"));
  EXPECT_EQ(admin.username, G("老板"));
  EXPECT_EQ(admin.userpassword, "");  // never the password itself: kept aside as its hash
  CCompanyRecord company;
  company.CompCode = "001";
  ASSERT_EQ(gw().Get(company), 1);
  EXPECT_EQ(company.CompName, G("新公司"));

  BooksStructure s;
  s.year = "2012";
  // The start period decides both the initial month and the period states. "5" is padded to give
  // 201205; months 01 to 04 get status 2, and months 05 to 12 get status 1.
  s.period = "5";
  s.levels = "6";
  const char* lengths[6] = {"4", "3", "2", "2", "2", "2"};
  for (int i = 0; i < 6; ++i) s.lengths[i] = lengths[i];
  s.day_part = false;
  s.extra_code = "AB";
  WriteBooksStructure(gw(), s);
  EXPECT_EQ(Setting("account", "status"), "1");
  EXPECT_EQ(Setting("account", "initial"), "201205");
  EXPECT_EQ(Setting("account", "year"), "2012");
  EXPECT_EQ(Setting("account", "period"), "5");
  EXPECT_EQ(Setting("AccountLength", "Length"), "4,3,2,2,2,2");
  CPeriodRecord feb = Month("02");
  EXPECT_EQ(feb.StartDate, "2012-02-01");
  // 2012 divides by four, so the period ends on the 29th.
  EXPECT_EQ(feb.EndDate, "2012-02-29");
  EXPECT_EQ(feb.Status, 2);
  EXPECT_EQ(feb.SecondStatus, 2);
  EXPECT_EQ(Month("04").Status, 2);
  EXPECT_EQ(Month("05").Status, 1);
  EXPECT_EQ(Month("12").SecondStatus, 1);
  EXPECT_EQ(Month("12").EndDate, "2012-12-31");
  CGenericDefineRecord rule;
  rule.DefineCode = "VCode Set";
  rule.DefineType = "rule";
  rule.CompCode = "001";
  ASSERT_EQ(gw().Get(rule), 1);
  // The extra code AB ends up as the tail of the rule.
  EXPECT_EQ(rule.DefineName, "YYNAB");

  // The templates of the work database: an administrator puts them there before the wizard.
  auto templates = plat::db::OpenSqlite(tooltest::MakeWorkDatabase(books_->place().dir()), false);
  {
    // This gateway lives only inside the block, so it is gone before FinishBooks reads the
    // templates through the other connection.
    CDbGateway work(0);
    work.OpenDao(books_->place().dir() + "/SampleData.mdb");
    CAccountRecord a;
    a.CompCode = "001";
    a.AccountName = G("库存现金");
    a.DrCr = 1;
    a.AccountCode = "1001";
    work.Upsert(a);
    a.AccountCode = "100201";
    a.AccountName = G("工行");
    work.Upsert(a);
    a.CompCode = "002";  // another template company: not copied
    a.AccountCode = "2001";
    work.Upsert(a);
    // Check items come from the rows under INSIDESP, unlike accounts, which come from 001. The
    // second row, under 001, must therefore stay behind, and the copied item changes its company
    // to 001.
    CACCheckRecord check;
    check.CompCode = "INSIDESP";
    check.CheckCode = "01";
    check.CheckName = G("项目");
    check.Prop = "P";
    work.Upsert(check);
    check.CompCode = "001";
    check.CheckCode = "02";
    work.Upsert(check);
  }
  // The 3 is the level-two length: template code 100201 splits into 1002 and 01, the rest becomes
  // 001, and the account arrives as 1002001 with grade 2.
  FinishBooks(gw(), *templates, 3);
  EXPECT_EQ(Setting("Business", "Type"), "001");
  EXPECT_EQ(Count(books_->db(), "Account"), 2);
  CAccountRecord cash;
  cash.AccountCode = "1001";
  cash.CompCode = "001";
  ASSERT_EQ(gw().Get(cash), 1);
  // The template row sets no grade; 1 is what a four-character code gets.
  EXPECT_EQ(cash.Grade, 1);
  EXPECT_EQ(cash.CClass, "1");
  EXPECT_EQ(cash.DrCr, 1);
  CAccountRecord bank;
  bank.AccountCode = "1002001";
  bank.CompCode = "001";
  ASSERT_EQ(gw().Get(bank), 1);
  EXPECT_EQ(bank.Grade, 2);
  EXPECT_EQ(bank.AccountName, G("工行"));
  EXPECT_EQ(Count(books_->db(), "ACCheck"), 1);
  CACCheckRecord item;
  item.CheckCode = "01";
  item.CompCode = "001";
  ASSERT_EQ(gw().Get(item), 1);
  EXPECT_EQ(item.CheckName, G("项目"));
  EXPECT_EQ(Count(books_->db(), "ACVoucherType"), 4);
  CACVoucherTypeRecord transfer;
  transfer.ACVType = G("转");
  transfer.CompCode = "001";
  ASSERT_EQ(gw().Get(transfer), 1);
  EXPECT_EQ(transfer.ACVName, G("转账凭证"));
}

TEST_P(BooksTest, TheBooksStartAgain) {
  CGenericConfigRecord other;
  other.mainid = "XSFH";
  other.subid = "id";
  other.content = "000007";
  gw().Upsert(other);
  // The leading space in the year is kept in the settings, giving " 201312", but it does not reach
  // the period dates, which start with 2013.
  RestartFinance(gw(), " 2013", "12");
  EXPECT_EQ(Count(books_->db(), "ACSum"), 0);
  EXPECT_EQ(Count(books_->db(), "ACVoucher"), 0);
  // The twelve months replace the earlier ones instead of adding to them, while the row of type 12
  // is left alone.
  EXPECT_EQ(Count(books_->db(), "Period where PeriodType = '11'"), 12);
  EXPECT_EQ(Count(books_->db(), "Period where PeriodType = '12'"), 1);
  EXPECT_EQ(Setting("account", "year"), " 2013");
  EXPECT_EQ(Setting("account", "initial"), " 201312");
  EXPECT_EQ(Month("02").EndDate, "2013-02-28");
  EXPECT_EQ(Month("11").Status, 2);
  EXPECT_EQ(Month("12").Status, 1);
  EXPECT_EQ(Counter("ACVoucher", "id"), "000000");
  // Only the voucher counter goes back to zero; other counters and the master data survive a
  // restart.
  EXPECT_EQ(Counter("XSFH", "id"), "000007");
  EXPECT_EQ(Count(books_->db(), "Customer"), 2);

  // Restarting again must rewrite the states too: month 01 had status 2 after the start in period
  // 12 and has to return to 1.
  RestartFinance(gw(), "2014", "1");
  EXPECT_EQ(Month("01").Status, 1);
  EXPECT_EQ(Month("01").SecondStatus, 1);
  EXPECT_EQ(Month("12").Status, 1);
}

TEST_P(BooksTest, CountersHandOutTheirNumbers) {
  CGenericConfigRecord c;
  c.mainid = "Customer";
  c.subid = "id001";
  c.content = "000041";
  gw().Upsert(c);
  // The row holds the next number to hand out: the call returns the stored content and then saves
  // it plus one.
  EXPECT_EQ(NextNumber(gw(), "Customer", "001"), "000041");
  EXPECT_EQ(NextNumber(gw(), "Customer", "001"), "000042");
  EXPECT_EQ(Counter("Customer", "id001"), "000043");
  c.mainid = "Verndor";
  c.content = "999999";
  gw().Upsert(c);
  EXPECT_EQ(NextNumber(gw(), "Verndor", "001"), "999999");
  // Six digits is a minimum width, so the number after 999999 grows to seven digits and does not
  // wrap.
  EXPECT_EQ(Counter("Verndor", "id001"), "1000000");
  // A counter without a row starts at 1.
  EXPECT_EQ(NextNumber(gw(), "Customer", "002"), "000001");
  // Asking for a number also creates the missing row, already moved on to the following number.
  EXPECT_EQ(Counter("Customer", "id002"), "000002");
}

TEST_P(BooksTest, DocumentNumbersStartAgain) {
  CGenericConfigRecord c;
  c.mainid = "XSDD";
  c.subid = "id001";
  c.content = "000005";
  gw().Upsert(c);
  c.mainid = "QTDD";
  c.subid = "id";
  gw().Upsert(c);
  ResetDocNumbers(gw());
  // Counter gives "(none)" for a missing row, so the reset has to leave a row for each series.
  for (const std::string& series : DocumentSeries()) EXPECT_EQ(Counter(series, "id"), "000000") << series;
  // Guards the loop above, which would pass without checking anything if the list were empty.
  EXPECT_EQ(DocumentSeries().size(), 12u);
  // The reset touches only the subid "id" of its own series, so a company's counter and the QTDD
  // series keep their 000005.
  EXPECT_EQ(Counter("XSDD", "id001"), "000005");
  EXPECT_EQ(Counter("QTDD", "id"), "000005");
}

TEST_P(BooksTest, BaseDataCopyMakesAFreshSetOfTheSourcesMasterData) {
  std::string why;
  auto target = Books::Make(GetParam(), 2, &why);
  tooltest::FillFixture(target->gw());
  CCustomerRecord own;
  // Exists only in the target, so the count of 2 customers after the copy proves that the target's
  // own rows are replaced, not merged.
  own.CusCode = "ONLY-TARGET";
  own.CompCode = "001";
  target->gw().Upsert(own);
  // The personnel files come along, but for the three tables they leave out; so does stock.
  CHRPersonDetailRecord person;
  person.PersonCode = "P1";
  // Another company than 001, to show that the personnel rows are copied whatever their company.
  person.CompCode = "002";
  person.sSex = "F";
  gw().Upsert(person);
  CHRBaseInfoRecord base;
  base.IDKey = "B1";
  base.CompCode = "001";
  base.sName = "grade";
  gw().Upsert(base);
  CHRTrainRecord course;
  course.TrainCode = "T1";
  gw().Upsert(course);
  CCurrentStockRecord stock;
  stock.CompCode = "001";
  stock.WhCode = "W01";
  stock.InvCode = "I01";
  stock.Qty = 5;
  gw().Upsert(stock);
  // Drops what the setup recorded, so that the messages counted at the end come from the copy
  // alone.
  target->changes.clear();
  BaseDataCopy(target->gw(), books_->db(), nullptr);
  plat::db::Database& db = target->db();
  EXPECT_EQ(tooltest::Rows(db, "Inventory"), tooltest::Rows(books_->db(), "Inventory"));
  EXPECT_EQ(tooltest::Rows(db, "GenericConfig"), tooltest::Rows(books_->db(), "GenericConfig"));
  EXPECT_EQ(Count(db, "Customer"), 2);
  // The customer rows are copied, but their balances, discount rates and credit lines start from
  // zero in the new set.
  EXPECT_EQ(Count(db, "Customer where ARMoney <> 0 or DisRate <> 0 or CreLine <> 0 or LastMoney <> 0 or LRMoney <> 0"), 0);
  EXPECT_EQ(Count(db, "Vendor where APMoney <> 0 or CreLine <> 0"), 0);
  EXPECT_EQ(Count(db, "Warehouse where FundQuota <> 0"), 0);
  EXPECT_EQ(Count(db, "GlobalConfig where mainid = 'account' and subid = 'status' and content = '1'"), 1);
  EXPECT_EQ(Count(db, "GlobalConfig where mainid = 'CostSet'"), 1);
  EXPECT_EQ(Count(db, "SaleOrders"), 0);
  EXPECT_EQ(Count(db, "ACVoucher"), 0);
  EXPECT_EQ(Count(db, "ACSum"), 0);
  EXPECT_EQ(Count(db, "Admin"), 0);
  EXPECT_TRUE(tooltest::PasswordIs(db, "U02", "secret-2"));
  EXPECT_EQ(tooltest::Rows(db, "HRPersonDetail"), tooltest::Rows(books_->db(), "HRPersonDetail"));
  EXPECT_EQ(Count(db, "HRBaseInfo"), 1);
  EXPECT_EQ(Count(db, "HRTrain"), 0);
  EXPECT_EQ(Count(db, "CurrentStock"), 0);
  // HRBaseInfo is written twice, once with the base data and once with the personnel files.
  long base_info = 0;
  // Message type 236 stands for a write to HRBaseInfo. Two messages with a single row in the table
  // mean that the second write replaces the first.
  for (const CMessageRecord& m : target->changes) base_info += m.msgtype == "236" ? 1 : 0;
  EXPECT_EQ(base_info, 2);
}

// Adds the engine's name to each test name, so a failure shows which engine it came from.
INSTANTIATE_TEST_SUITE_P(Engines, BooksTest, ::testing::Values(Kind::Sqlite, Kind::Postgres),
                         [](const ::testing::TestParamInfo<Kind>& i) { return testdb::KindName(i.param); });

}  // namespace
