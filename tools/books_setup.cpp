/*
 * Writes the rows that open an account set's books, in steps whose order matters: InitAccountSet
 * empties the set, so it has to run before WriteBooksStructure and FinishBooks add their rows.
 * WriteBooksStart, shared by the second step and RestartFinance, opens no transaction of its own
 * and runs inside its caller's. The chart of accounts and the check items are read from a template
 * database and written through the gateway under the company asked for. NextNumber stands apart
 * and hands out codes from stored counters.
 */
#include "tools/books_setup.h"

#include <cstdio>

#include "db/gateway.h"
#include "message/text_utils.h"
#include "platform/db/db.h"
#include "platform/text.h"
#include "tables/accounting/ACCheck.h"
#include "tables/accounting/ACVoucherType.h"
#include "tables/accounting/Account.h"
#include "tables/accounting/Period.h"
#include "tables/organisation/Company.h"
#include "tables/organisation/GenericDefine.h"
#include "tables/system/GenericConfig.h"
#include "tables/system/GlobalConfig.h"
#include "tables/system/UserInfo.h"
#include "tools/table_transfer.h"

namespace {

std::string TwoDigits(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d", n);
  return text;
}

// The caller's row is reused from call to call: the three fields set here are overwritten, while
// CompCode stays as the caller left it and so must be set before the first call.
void SaveSetting(CDbGateway& gateway, CGlobalConfigRecord& row, const char* mainid, const char* subid,
                 const std::string& content) {
  row.mainid = mainid;
  row.subid = subid;
  row.content = content;
  gateway.Upsert(row);
}

void SaveCounter(CDbGateway& gateway, const std::string& mainid, const std::string& subid,
                 const std::string& content) {
  CGenericConfigRecord row;
  row.mainid = mainid;
  row.subid = subid;
  row.content = content;
  gateway.Upsert(row);
}

}  // namespace

int DaysInMonth(int year, int month) {
  switch (month) {
    case 1: case 3: case 5: case 7: case 8: case 10: case 12: return 31;
    case 4: case 6: case 9: case 11: return 30;
    case 2: return year % 4 == 0 ? 29 : 28;
    default: return 0;
  }
}

void WriteBooksStart(CDbGateway& gateway, const std::string& year_text, const std::string& period_text) {
  const int year = LeadingInt(year_text);
  const int period = LeadingInt(period_text);
  CGlobalConfigRecord row;
  row.CompCode = "001";
  SaveSetting(gateway, row, "account", "status", "1");
  // With year "2024" and period "3" this stores "202403", while the "period" row below keeps the
  // "3" as given.
  SaveSetting(gateway, row, "account", "initial", year_text + TwoDigits(period));
  SaveSetting(gateway, row, "account", "year", year_text);
  SaveSetting(gateway, row, "account", "period", period_text);
  CPeriodRecord month;
  month.PeriodType = "11";
  month.CompCode = "001";
  for (int m = 1; m <= 12; ++m) {
    month.Period = TwoDigits(m);
    month.StartDate = FormatInt(year) + "-" + month.Period + "-01";
    month.EndDate = FormatInt(year) + "-" + month.Period + "-" + TwoDigits(DaysInMonth(year, m));
    // With a starting period of 3, months 1 and 2 get 2 and months 3 to 12 get 1; a period of 1 or
    // less leaves the whole year at 1.
    month.Status = month.SecondStatus = m < period ? 2 : 1;
    gateway.Upsert(month);
  }
}

void InitAccountSet(CDbGateway& gateway, const std::string& comp_name, const std::string& user_id,
                    const std::string& user_name, const std::string& password, CToolProgress* progress) {
  InToolTransaction(gateway, [&] {
    // The emptying lies in the same transaction as the two rows after it, so a failure, or a stop
    // raised by the progress report, brings the old contents back.
    ClearAllTables(gateway, progress);
    CCompanyRecord company;
    company.CompCode = "001";
    company.CompName = comp_name;
    gateway.Upsert(company);
    CUserInfoRecord admin;
    admin.userid = user_id;
    admin.CompCode = "001";
    admin.username = user_name;
    admin.status = GBK_TEXT("正常");
    admin.userright = GBK_TEXT("一级");
    admin.userpassword = password;  // the upsert keeps only its hash
    gateway.Upsert(admin);
  });
}

void WriteBooksStructure(CDbGateway& gateway, const BooksStructure& s) {
  InToolTransaction(gateway, [&] {
    WriteBooksStart(gateway, s.year, s.period);
    CGlobalConfigRecord row;
    row.CompCode = "001";
    row.mainid = "AccountLength";
    row.subid = "Length";
    row.content = s.lengths[0];
    // Blank lengths are joined too, so each level keeps its place: "4", "2", "2" and three blanks
    // give "4,2,2,,,".
    for (int i = 1; i < 6; ++i) row.content += "," + s.lengths[i];
    row.tt = s.levels;
    gateway.Upsert(row);
    CGenericDefineRecord rule;
    rule.DefineCode = "VCode Set";
    rule.DefineType = "rule";
    rule.CompCode = "001";
    // The letters stand in the order year, month, day, with the extra code behind them: year and
    // month without the day, and "A", give "YYNA".
    rule.DefineName = std::string(s.year_part ? "Y" : "N") + (s.month_part ? "Y" : "N") + (s.day_part ? "Y" : "N") +
                      s.extra_code;
    gateway.Upsert(rule);
  });
}

// With a level-2 length of 2, "10021" splits into "1002" and "1" and becomes "100201", grade 2,
// while "1002" has no rest and stays as it is, grade 1. A rest that is already longer is not cut:
// "1002001" comes back unchanged.
std::string ReshapeAccountCode(const std::string& code, int level2_length, int* grade) {
  const std::string head = SubText(code, 0, 4);
  std::string rest = SubTextFrom(code, 4);
  if (!rest.empty() && level2_length > 0 && static_cast<int>(rest.size()) < level2_length) {
    rest.insert(0, static_cast<size_t>(level2_length) - rest.size(), '0');
  }
  if (grade != nullptr) *grade = rest.empty() ? 1 : 2;
  return head + rest;
}

void ImportChartOfAccounts(CDbGateway& gateway, plat::db::Database& templates, const std::string& comp,
                           int level2_length) {
  auto rs = templates.Query("select * from Account where CompCode = \"001\" ", plat::db::RecordsetType::Snapshot);
  CAccountRecord account;
  for (; !rs->IsEOF(); rs->MoveNext()) {
    account.GetFields(*rs);
    // GetFields has just loaded the template's own company, so the new one is set after it for
    // each row; the grade and class are likewise derived anew from the reshaped code.
    account.CompCode = comp;
    int grade = 1;
    account.AccountCode = ReshapeAccountCode(account.AccountCode, level2_length, &grade);
    account.Grade = grade;
    account.CClass = SubText(account.AccountCode, 0, 1);
    gateway.Upsert(account);
  }
}

void CreateVoucherTypes(CDbGateway& gateway, plat::db::Database& templates, const std::string& comp) {
  static const char* const kTypes[][2] = {
      {"付", "付款凭证"}, {"转", "转账凭证"}, {"收", "收款凭证"}, {"记", "记账凭证"}};
  CACVoucherTypeRecord type;
  type.CompCode = comp;
  for (const auto& t : kTypes) {
    type.ACVType = plat::Utf8ToGbk(t[0]);
    type.ACVName = plat::Utf8ToGbk(t[1]);
    gateway.Upsert(type);
  }
  auto rs = templates.Query("SELECT * FROM ACCheck WHERE CompCode = 'INSIDESP'", plat::db::RecordsetType::Snapshot);
  CACCheckRecord check;
  for (; !rs->IsEOF(); rs->MoveNext()) {
    check.GetFields(*rs);
    check.CompCode = comp;
    gateway.Upsert(check);
  }
}

void FinishBooks(CDbGateway& gateway, plat::db::Database& templates, int level2_length) {
  InToolTransaction(gateway, [&] {
    CGlobalConfigRecord row;
    row.CompCode = "001";
    SaveSetting(gateway, row, "Business", "Type", "001");
    ImportChartOfAccounts(gateway, templates, "001", level2_length);
    CreateVoucherTypes(gateway, templates, "001");
  });
}

void RestartFinance(CDbGateway& gateway, const std::string& year_text, const std::string& period_text) {
  InToolTransaction(gateway, [&] {
    for (const char* table : {"ACSum", "ACSumCheck", "ACSumCustomer", "ACSumVendor", "ACSumDept", "ACSumDeptCheck",
                              "ACSumPerson", "ACVoucher", "ACVouchers"}) {
      gateway.ExecuteSql(std::string("delete * from ") + table + " ");
    }
    // This has to come before WriteBooksStart, which writes twelve rows of this very type that a
    // later delete would take away again.
    gateway.ExecuteSql("delete * from Period where PeriodType = \"11\"  ");
    WriteBooksStart(gateway, year_text, period_text);
    SaveCounter(gateway, "ACVoucher", "id", "000000");
  });
}

// Returns the stored number and saves the one after it: with "000007" stored, the caller gets
// "000007" and "000008" is kept. With nothing but blanks stored, the caller gets "000001" and
// "000002" is kept.
std::string NextNumber(CDbGateway& gateway, const std::string& counter, const std::string& comp) {
  CGenericConfigRecord row;
  row.mainid = counter;
  row.subid = "id" + comp;
  gateway.Get(row);
  std::string kept = row.content;
  const size_t first = kept.find_first_not_of(' ');
  kept = first == std::string::npos ? std::string() : kept.substr(first, kept.find_last_not_of(' ') - first + 1);
  if (kept.empty()) kept = "000001";
  char next[32];
  // Six digits is the least width, not a limit: "999999" is followed by "1000000".
  std::snprintf(next, sizeof next, "%06d", LeadingInt(kept) + 1);
  row.content = next;
  gateway.Upsert(row);
  return kept;
}
