// The period-end commands as a Report2 save carries them, on SQLite and on PostgreSQL:
// period close and reopen, year start and un-booking on a fixture of two accounts checked
// amount by amount, periods 0 and 13, refused periods, the renumbering of vouchers and
// journal entries with their lines and counters, a failing command taken back whole, and two
// account sets closing at once on two threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "message/text_utils.h"
#include "tables/accounting/ACBankKeeping.h"
#include "tables/accounting/ACBankKeepings.h"
#include "tables/accounting/ACLocalKeeping.h"
#include "tables/accounting/ACLocalKeepings.h"
#include "tables/accounting/ACSum.h"
#include "tables/accounting/ACVoucher.h"
#include "tables/accounting/ACVouchers.h"
#include "tables/system/GenericConfig.h"
#include "tests/rules/rules_fixture.h"
#include "tests/support/table_template.h"

namespace plat::db {
inline void PrintTo(const Value& v, std::ostream* os) { *os << "'" << v.AsText() << "'"; }
}  // namespace plat::db

namespace {

using plat::db::Value;
using testdb::Kind;
using testrules::Answer;

const char* const kBalanceTables[] = {"ACSum",          "ACSumCheck",  "ACSumCustomer", "ACSumDept",
                                      "ACSumDeptCheck", "ACSumPerson", "ACSumVendor"};

const std::vector<std::string>& AmountNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (int p = 1; p <= 12; ++p) {
      for (const char* stem : {"DrBegin", "CrBegin", "Dr", "Cr"}) n.push_back(stem + std::to_string(p));
    }
    for (const char* t : {"DrSum", "CrSum", "DrInitial", "CrInitial", "DrYearSum", "CrYearSum"}) n.push_back(t);
    return n;
  }();
  return names;
}

void Set(CTableRecord& r, const std::string& column, double v) {
  r.SetValue(r.desc().FindColumn(column), Value::Double(v));
}
double Get(const CTableRecord& r, const std::string& column) {
  return r.GetValue(r.desc().FindColumn(column)).AsDouble();
}
std::string Text(const CTableRecord& r, const std::string& column) {
  return r.GetValue(r.desc().FindColumn(column)).AsText();
}

// Amount changes by column name.
using Changes = std::map<std::string, double>;

class ReckoningTest : public testrules::RulesTest {
 protected:
  // A balance row of `table`: its sub-key columns hold "S" and their place, and every
  // amount differs from every other (seed + its place + 0.5), none of them zero.
  std::unique_ptr<CTableRecord> Balance(const std::string& table, const std::string& year,
                                        const std::string& account, const std::string& company,
                                        double seed, const Changes& amounts = {}) {
    std::unique_ptr<CTableRecord> r = FindTableDesc(table)->make();
    r->SetValue(0, Value::Text(year));
    r->SetValue(1, Value::Text(account));
    r->SetValue(2, Value::Text(company));
    for (int k = 3; k < r->desc().key_count; ++k) r->SetValue(k, Value::Text("S" + std::to_string(k)));
    r->SetValue(r->desc().FindColumn("ExchName"), Value::Text("RMB"));
    r->SetValue(r->desc().FindColumn("Memo"), Value::Text("m\"1"));
    const std::vector<std::string>& names = AmountNames();
    for (size_t i = 0; i < names.size(); ++i) Set(*r, names[i], seed + static_cast<double>(i) + 0.5);
    for (const auto& [name, v] : amounts) Set(*r, name, v);
    EXPECT_EQ(gw_->Upsert(*r), 1);
    return Reload(*r);
  }

  // The stored row of the record's key (an empty record of the table when there is none).
  std::unique_ptr<CTableRecord> Reload(const CTableRecord& key) {
    std::unique_ptr<CTableRecord> r = key.desc().make();
    for (int k = 0; k < key.desc().key_count; ++k) r->SetValue(k, key.GetValue(k));
    found_ = gw_->Get(*r) == 1;
    return r;
  }

  // The stored row equals `before` but for the amounts in `changes` (and updatetime).
  void ExpectRow(const CTableRecord& before, const Changes& changes) {
    std::unique_ptr<CTableRecord> now = Reload(before);
    ASSERT_TRUE(found_);
    const TableDesc& d = before.desc();
    for (size_t c = 0; c < d.columns.size(); ++c) {
      const std::string name = d.columns[c].name;
      auto it = changes.find(name);
      if (it != changes.end()) {
        EXPECT_DOUBLE_EQ(Get(*now, name), it->second) << d.name << "." << name;
      } else if (name != "updatetime") {
        EXPECT_EQ(now->GetValue(static_cast<int>(c)), before.GetValue(static_cast<int>(c))) << d.name << "." << name;
      }
    }
  }

  // Unchanged, its time stamp included.
  void ExpectUntouched(const CTableRecord& before) {
    std::unique_ptr<CTableRecord> now = Reload(before);
    ASSERT_TRUE(found_);
    for (size_t c = 0; c < before.desc().columns.size(); ++c) {
      EXPECT_EQ(now->GetValue(static_cast<int>(c)), before.GetValue(static_cast<int>(c)))
          << before.desc().name << "." << before.desc().columns[c].name;
    }
  }

  void ExpectRan(const Answer& a) {
    EXPECT_EQ(a.passes, 1);
    EXPECT_EQ(a.reject, " ");
  }

  bool found_ = false;
};

// The two accounts of company 001 in 2026, with a row of another company and one of
// another year beside them.
class TwoAccounts : public ReckoningTest {
 protected:
  void SetUp() override {
    ReckoningTest::SetUp();
    if (IsSkipped()) return;
    a_ = Balance("ACSum", "2026", "1001", "001", 100,
                 {{"DrBegin3", 100}, {"CrBegin3", 0}, {"Dr3", 50}, {"Cr3", 30}, {"DrSum", 10}, {"CrSum", 5}});
    b_ = Balance("ACSum", "2026", "2001", "001", 200, {{"DrBegin3", 0}, {"CrBegin3", 10}, {"Dr3", 20}, {"Cr3", 100}});
    other_company_ = Balance("ACSum", "2026", "1001", "002", 300);
    other_year_ = Balance("ACSum", "2025", "1001", "001", 400);
  }

  void ExpectOthersUntouched() {
    ExpectUntouched(*other_company_);
    ExpectUntouched(*other_year_);
  }

  std::unique_ptr<CTableRecord> a_, b_, other_company_, other_year_;
};

// A close carries the balance into the next period's opening and adds the movement to the
// totals; a reopen takes off exactly that, also after a voucher was booked into the closed
// period, which the next close then counts.
TEST_P(TwoAccounts, CloseCarriesTheBalanceAndReopenTakesItBack) {
  ExpectRan(Send(Command("reckoning_N", "2026", "3", "4", "001")));
  ExpectRow(*a_, {{"DrBegin4", 120}, {"CrBegin4", 0}, {"DrSum", 60}, {"CrSum", 35}});
  const double b_dr_sum = Get(*b_, "DrSum"), b_cr_sum = Get(*b_, "CrSum");
  ExpectRow(*b_, {{"DrBegin4", 0}, {"CrBegin4", 90}, {"DrSum", b_dr_sum + 20}, {"CrSum", b_cr_sum + 100}});
  ExpectOthersUntouched();

  if (GetParam() == Kind::Postgres) {
    // The local copy holds the company's and year's rows as they were read.
    auto rs = gw_->LocalDb().database().Query("select * from ACSum order by AccountCode",
                                              plat::db::RecordsetType::Snapshot);
    CACSumRecord copy;
    int rows = 0;
    for (; !rs->IsEOF(); rs->MoveNext(), ++rows) {
      copy.GetFields(*rs);
      const CTableRecord& read = rows == 0 ? *a_ : *b_;
      EXPECT_EQ(copy.AccountCode, Text(read, "AccountCode"));
      EXPECT_EQ(copy.DrSum, Get(read, "DrSum"));
      EXPECT_EQ(copy.DrBegin4, Get(read, "DrBegin4"));
    }
    EXPECT_EQ(rows, 2);
  }

  // A voucher booked into the closed period; the reopen reads its period from text4
  // (text3 means nothing to it) and takes off what the close carried.
  std::unique_ptr<CTableRecord> booked = Reload(*a_);
  Set(*booked, "Dr3", 80);
  ASSERT_EQ(gw_->Upsert(*booked), 1);
  ExpectRan(Send(Command("reckoning_N_Back", "2026", "junk", "3", "001")));
  ExpectRow(*a_, {{"Dr3", 80}});
  ExpectRow(*b_, {});
  ExpectRan(Send(Command("reckoning_N", "2026", "3", "4", "001")));
  ExpectRow(*a_, {{"Dr3", 80}, {"DrBegin4", 150}, {"CrBegin4", 0}, {"DrSum", 90}, {"CrSum", 35}});
  // Closed again without a reopen, the period counts once.
  ExpectRan(Send(Command("reckoning_N", "2026", "3", "4", "001")));
  ExpectRow(*a_, {{"Dr3", 80}, {"DrBegin4", 150}, {"CrBegin4", 0}, {"DrSum", 90}, {"CrSum", 35}});
  ExpectOthersUntouched();
}

// Period 0 is no period (zero amounts); 13 is the period after the last one.
TEST_P(TwoAccounts, PeriodsZeroAndThirteen) {
  struct Case {
    const char* name;
    CReport2Record command;
    std::function<Changes(const CTableRecord& row)> changes;
  } cases[] = {
      {"close 12 into 13 only adds the movement",
       Command("reckoning_N", "2026", "12", "13", "001"),
       [](const CTableRecord& r) {
         return Changes{{"DrSum", Get(r, "DrSum") + Get(r, "Dr12")}, {"CrSum", Get(r, "CrSum") + Get(r, "Cr12")}};
       }},
      {"close 0 opens the next period at zero", Command("reckoning_N", "2026", "0", "4", "001"),
       [](const CTableRecord&) { return Changes{{"DrBegin4", 0}, {"CrBegin4", 0}}; }},
      {"close into 0 writes no opening balance", Command("reckoning_N", "2026", "3", "0", "001"),
       [](const CTableRecord& r) {
         return Changes{{"DrSum", Get(r, "DrSum") + Get(r, "Dr3")}, {"CrSum", Get(r, "CrSum") + Get(r, "Cr3")}};
       }},
      {"reopen 0 takes off the opening that the close of 0 set",
       Command("reckoning_N_Back", "2026", "", "0", "001"),
       [this](const CTableRecord& r) {
         const CTableRecord& first = Text(r, "AccountCode") == Text(*a_, "AccountCode") ? *a_ : *b_;
         return Changes{{"DrBegin4", Get(first, "DrBegin4")}, {"CrBegin4", Get(first, "CrBegin4")}};
       }},
      {"reopen 13 takes nothing off", Command("reckoning_N_Back", "2026", "5", "13", "001"),
       [](const CTableRecord&) { return Changes{}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<CTableRecord> a = Reload(*a_), b = Reload(*b_);
    const Changes for_a = c.changes(*a), for_b = c.changes(*b);
    ExpectRan(Send(c.command));
    ExpectRow(*a, for_a);
    ExpectRow(*b, for_b);
  }
  ExpectOthersUntouched();
}

// A period outside what the amounts can address runs nothing and refuses the save.
TEST_P(TwoAccounts, PeriodsOutsideTheAmountsAreRefused) {
  struct Case {
    CReport2Record command;
    const char* reject;
  } cases[] = {
      {Command("reckoning_N", "2026", "13", "4", "001"), "reckoning_N: closed period 13 lies outside 0 to 12"},
      {Command("reckoning_N", "2026", "-1", "4", "001"), "reckoning_N: closed period -1 lies outside 0 to 12"},
      {Command("reckoning_N", "2026", "3", "14", "001"), "reckoning_N: next period 14 lies outside 0 to 13"},
      {Command("reckoning_N", "2026", "3", "-1", "001"), "reckoning_N: next period -1 lies outside 0 to 13"},
      {Command("reckoning_Cus", "2026", "3", "99", "001"), "reckoning_Cus: next period 99 lies outside 0 to 13"},
      {Command("reckoning_N_Back", "2026", "3", "14", "001"),
       "reckoning_N_Back: reopened period 14 lies outside 0 to 13"},
      {Command("reckoning_N_Back", "2026", "3", "-2", "001"),
       "reckoning_N_Back: reopened period -2 lies outside 0 to 13"},
      {Command("BookingBack", "2026", "", "13", "001"), "BookingBack: period 13 lies outside 0 to 12"},
      {Command("YearBegin_N", "2026", "2026", "001"), "YearBegin_N: the target year is the source year"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reject);
    const Answer a = Send(c.command);
    EXPECT_EQ(a.passes, 0);
    EXPECT_EQ(a.reject, c.reject);
    ExpectUntouched(*a_);
    ExpectUntouched(*b_);
  }
  // A name in another case is no command: the save goes on and nothing runs.
  ExpectRan(Send(Command("Reckoning_N", "2026", "3", "4", "001")));
  ExpectUntouched(*a_);
  ExpectOthersUntouched();
}

TEST_P(TwoAccounts, YearStartOpensPeriodOneWithTheClosingBalanceOfPeriodTwelve) {
  a_ = Balance("ACSum", "2026", "1001", "001", 100,
               {{"DrBegin12", 200}, {"CrBegin12", 0}, {"Dr12", 50}, {"Cr12", 300}});
  b_ = Balance("ACSum", "2026", "2001", "001", 200, {{"DrBegin12", 40}, {"CrBegin12", 10}, {"Dr12", 5}, {"Cr12", 35}});
  // A target row that the new year booked on keeps it all but its opening; one without a
  // source row stays.
  const auto old_target = Balance("ACSum", "2027", "1001", "001", 500, {{"Dr1", 70}});
  const auto lone_target = Balance("ACSum", "2027", "3001", "001", 600);

  ExpectRan(Send(Command("YearBegin_N", "2026", "2027", "001")));
  ExpectUntouched(*a_);
  ExpectUntouched(*b_);
  ExpectRow(*old_target, {{"DrBegin1", 0}, {"CrBegin1", 50}});  // 200 + 50 against 0 + 300
  // A new target row: the opening, its totals at nothing.
  std::unique_ptr<CTableRecord> key = Reload(*b_);
  key->SetValue(0, Value::Text("2027"));
  std::unique_ptr<CTableRecord> target = Reload(*key);
  ASSERT_TRUE(found_);
  Changes expected;
  for (const std::string& n : AmountNames()) expected[n] = 0;
  for (const char* carried : {"DrInitial", "CrInitial"}) expected[carried] = Get(*b_, carried);
  for (const auto& [name, v] : expected) EXPECT_DOUBLE_EQ(Get(*target, name), v) << name;  // 40 + 5 against 10 + 35
  EXPECT_EQ(Text(*target, "ExchName"), "RMB");
  EXPECT_EQ(Text(*target, "Memo"), "m\"1");
  // Run again, it sets the same opening.
  ExpectRan(Send(Command("YearBegin_N", "2026", "2027", "001")));
  ExpectRow(*old_target, {{"DrBegin1", 0}, {"CrBegin1", 50}});
  ExpectUntouched(*lone_target);
  ExpectOthersUntouched();
}

TEST_P(TwoAccounts, BookingBackUnbooksThePeriodAndClearsItsMovementEverywhere) {
  auto voucher = [&](const char* code, const char* company, const char* period) {
    CACVoucherRecord v;
    v.ACVCode = code;
    v.CompCode = company;
    v.Year = "2026";
    v.Period = period;
    v.BookFlag = 1;
    v.Changer = "ann";
    Put(v);
    return v;
  };
  voucher("V1", "001", "03");
  voucher("V2", "001", "04");
  voucher("V3", "002", "03");
  std::vector<std::unique_ptr<CTableRecord>> rows;
  for (const char* table : kBalanceTables) rows.push_back(Balance(table, "2026", "9001", "001", 700));

  ExpectRan(Send(Command("BookingBack", "2026", "", "03", "001")));
  for (const char* code : {"V1", "V2", "V3"}) {
    CACVoucherRecord v;
    v.ACVCode = code;
    ASSERT_EQ(gw_->Get(v), 1);
    const bool unbooked = std::string(code) == "V1";
    EXPECT_EQ(v.BookFlag, unbooked ? 0 : 1) << code;
    EXPECT_EQ(v.Changer == " " ? std::string() : v.Changer, unbooked ? "" : "ann") << code;
  }
  ExpectRow(*a_, {{"Dr3", 0}, {"Cr3", 0}});
  ExpectRow(*b_, {{"Dr3", 0}, {"Cr3", 0}});
  for (const auto& r : rows) ExpectRow(*r, {{"Dr3", 0}, {"Cr3", 0}});
  ExpectOthersUntouched();
}

// On every balance table, the totals and openings equal what the periods booked: a year
// start over a row the new year booked on keeps that; a voucher booked into a closed period
// counts once the period is reopened and closed again; a BookingBack of a closed period
// takes off what its close carried, and a reopen after it takes nothing more.
TEST_P(ReckoningTest, TheTotalsFollowWhatThePeriodsBooked) {
  const char* const suffixes[] = {"N", "C", "Cus", "D", "DC", "P", "V"};  // as kBalanceTables
  const Changes zero = [] {
    Changes z;
    for (const std::string& n : AmountNames()) z[n] = 0;
    return z;
  }();
  for (size_t t = 0; t < std::size(kBalanceTables); ++t) {
    const std::string table = kBalanceTables[t], s = suffixes[t];
    SCOPED_TRACE(table);
    Changes source_amounts = zero;
    source_amounts["DrBegin12"] = 500;
    source_amounts["Dr12"] = 200;
    source_amounts["Cr12"] = 100;
    source_amounts["DrSum"] = 700;
    source_amounts["CrSum"] = 400;
    Balance(table, "2031", "1001", "001", 0, source_amounts);
    Changes booked = zero;
    booked["Dr1"] = 70;
    const auto target = Balance(table, "2032", "1001", "001", 0, booked);
    ExpectRan(Send(Command("YearBegin_" + s, "2031", "2032", "001")));
    ExpectRow(*target, {{"DrBegin1", 600}});

    Changes closing = zero;
    closing["Dr5"] = 50;
    auto row = Balance(table, "2032", "2001", "001", 0, closing);
    ExpectRan(Send(Command("reckoning_" + s, "2032", "5", "6", "001")));
    std::unique_ptr<CTableRecord> voucher_booked = Reload(*row);
    Set(*voucher_booked, "Dr5", 80);
    ASSERT_EQ(gw_->Upsert(*voucher_booked), 1);
    ExpectRan(Send(Command("reckoning_" + s + "_Back", "2032", "", "5", "001")));
    ExpectRan(Send(Command("reckoning_" + s, "2032", "5", "6", "001")));
    ExpectRow(*row, {{"Dr5", 80}, {"DrSum", 80}, {"DrBegin6", 80}});

    Changes carried = zero;
    carried["Dr5"] = 100;
    row = Balance(table, "2033", "3001", "001", 0, carried);
    ExpectRan(Send(Command("reckoning_" + s, "2033", "5", "6", "001")));
    ExpectRow(*row, {{"DrSum", 100}, {"DrBegin6", 100}});
    ExpectRan(Send(Command("BookingBack", "2033", "", "5", "001")));
    ExpectRan(Send(Command("reckoning_" + s + "_Back", "2033", "", "5", "001")));
    ExpectRow(*row, {{"Dr5", 0}});
  }
}

// Each command works on its own table only.
TEST_P(ReckoningTest, EachCommandKeepsToItsTable) {
  const char* const suffixes[] = {"N", "C", "Cus", "D", "DC", "P", "V"};  // as kBalanceTables
  std::vector<std::unique_ptr<CTableRecord>> rows;
  for (const char* table : kBalanceTables) rows.push_back(Balance(table, "2026", "1001", "001", 10));
  for (size_t t = 0; t < rows.size(); ++t) {
    SCOPED_TRACE(kBalanceTables[t]);
    const std::string s = suffixes[t];
    ExpectRan(Send(Command("reckoning_" + s, "2026", "3", "4", "001")));
    ExpectRan(Send(Command("YearBegin_" + s, "2026", "2027", "001")));
    for (size_t u = 0; u < rows.size(); ++u) {
      const CTableRecord& r = *rows[u];
      const double dr3 = Get(r, "Dr3"), cr3 = Get(r, "Cr3");
      const double debit = Get(r, "DrBegin3") + dr3, credit = Get(r, "CrBegin3") + cr3;
      if (u <= t) {
        ExpectRow(r, {{"DrSum", Get(r, "DrSum") + dr3}, {"CrSum", Get(r, "CrSum") + cr3},
                      {"DrBegin4", ExcessOver(debit, credit)}, {"CrBegin4", ShortfallUnder(debit, credit)}});
      } else {
        ExpectUntouched(r);
      }
      std::unique_ptr<CTableRecord> key = Reload(r);
      key->SetValue(0, Value::Text("2027"));
      Reload(*key);
      EXPECT_EQ(found_, u <= t) << kBalanceTables[u];
    }
  }
  for (size_t t = 0; t < rows.size(); ++t) {
    ExpectRan(Send(Command(std::string("reckoning_") + suffixes[t] + "_Back", "2026", "", "3", "001")));
    const CTableRecord& r = *rows[t];
    ExpectRow(r, {{"DrBegin4", Reload(r)->GetValue(r.desc().FindColumn("DrBegin4")).AsDouble()},
                  {"CrBegin4", Reload(r)->GetValue(r.desc().FindColumn("CrBegin4")).AsDouble()}});
  }
}

class RenumberingTest : public ReckoningTest {
 protected:
  void Header(const TableDesc& desc, const std::string& code, const std::string& company,
              const std::string& date_or_period, int lines) {
    std::unique_ptr<CTableRecord> h = desc.make();
    h->SetValue(0, Value::Text(code));
    h->SetValue(desc.FindColumn("CompCode"), Value::Text(company));
    if (desc.name == "ACVoucher") {
      h->SetValue(desc.FindColumn("Year"), Value::Text("2026"));
      h->SetValue(desc.FindColumn("Period"), Value::Text(date_or_period));
    } else {
      h->SetValue(desc.FindColumn("EnterDate"), Value::Text(date_or_period));
    }
    h->SetValue(desc.FindColumn("Changer"), Value::Text("was " + code));  // tells the rows apart
    Put(*h);
    const TableDesc& line_desc = *FindTableDesc(desc.name + "s");
    for (int i = 1; i <= lines; ++i) {
      std::unique_ptr<CTableRecord> l = line_desc.make();
      l->SetValue(0, Value::Text(code + "0" + std::to_string(i)));
      l->SetValue(1, Value::Text(code));
      l->SetValue(line_desc.FindColumn("Dr"), Value::Double(i));
      Put(*l);
    }
  }

  // "new code<-old code" of every header, and "new key:code<-old code" of every line, in
  // code order.
  std::vector<std::string> Rows(const std::string& header) {
    std::vector<std::string> out;
    auto rs = gw_->OpenQuery("select * from " + header + " order by " + Code(header));
    std::unique_ptr<CTableRecord> h = FindTableDesc(header)->make();
    for (; !rs->IsEOF(); rs->MoveNext()) {
      if (gw_->is_odbc()) h->GetFieldsOdbc(*rs); else h->GetFieldsDao(*rs);
      out.push_back(Text(*h, Code(header)) + "<-" + Text(*h, "Changer").substr(4));
    }
    auto ls = gw_->OpenQuery("select * from " + header + "s order by IDKey");
    std::unique_ptr<CTableRecord> l = FindTableDesc(header + "s")->make();
    for (; !ls->IsEOF(); ls->MoveNext()) {
      if (gw_->is_odbc()) l->GetFieldsOdbc(*ls); else l->GetFieldsDao(*ls);
      out.push_back(Text(*l, "IDKey") + ":" + Text(*l, Code(header)) + "<-" + FormatFixed(Get(*l, "Dr"), 0, 0));
    }
    return out;
  }

  static std::string Code(const std::string& header) {
    return header == "ACVoucher" ? "ACVCode" : header == "ACLocalKeeping" ? "ALKCode" : "ABKCode";
  }

  std::string Counter(const std::string& mainid) {
    CGenericConfigRecord c;
    c.mainid = mainid;
    c.subid = "id";
    return gw_->Get(c) == 1 ? c.content : "(none)";
  }
};

TEST_P(RenumberingTest, VouchersOfAPeriodRunFromOneWithTheirLinesAndCounter) {
  const TableDesc& d = CACVoucherRecord::Desc();
  Header(d, "202603000003", "001", "03", 2);
  Header(d, "202603000007", "001", "03", 1);
  Header(d, "202603000009", "001", "03", 2);
  Header(d, "202604000004", "001", "04", 1);   // another period
  Header(d, "X02603000008", "002", "03", 1);   // another company
  ExpectRan(Send(Command("ReorderACVCode", "2026", "03", "001")));
  EXPECT_EQ(Rows("ACVoucher"), (std::vector<std::string>{
                                   "202603000001<-202603000003",
                                   "202603000002<-202603000007",
                                   "202603000003<-202603000009",
                                   "202604000004<-202604000004",
                                   "X02603000008<-X02603000008",
                                   "20260300000101:202603000001<-1",
                                   "20260300000102:202603000001<-2",
                                   "20260300000201:202603000002<-1",
                                   "20260300000301:202603000003<-1",
                                   "20260300000302:202603000003<-2",
                                   "20260400000401:202604000004<-1",
                                   "X0260300000801:X02603000008<-1",
                               }));
  EXPECT_EQ(Counter("ACVoucher202603"), "000003");

  ExpectRan(Send(Command("ReorderACVCode", "2026", "05", "001")));
  EXPECT_EQ(Counter("ACVoucher202605"), "000000");
}

// The numbers that logged-in sessions hold stay theirs: no entry is moved onto one, an entry
// standing on one stays, and the counter goes past the highest; with none held, the counter
// is the count, whatever it held before.
TEST_P(RenumberingTest, ARenumberingLeavesTheHeldNumbersAndSetsTheCounterToTheCount) {
  const struct Case {
    const char* name;
    std::set<int64_t> held;
    std::vector<std::string> codes;  // the vouchers' new codes, in the order of the old
    const char* counter;
  } cases[] = {
      {"none held", {}, {"202603000001", "202603000002", "202603000003", "202603000004"}, "000004"},
      {"2 and 5 held", {2, 5}, {"202603000001", "202603000003", "202603000004", "202603000006"}, "000006"},
      {"7 held, an entry on it", {7}, {"202603000001", "202603000007", "202603000002", "202603000003"}, "000007"},
      {"9 held", {9}, {"202603000001", "202603000002", "202603000003", "202603000004"}, "000009"},
  };
  const std::vector<std::string> old_codes = {"202603000003", "202603000007", "202603000012", "2026030000150"};
  const TableDesc& d = CACVoucherRecord::Desc();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gw_->ExecuteSql("delete * from ACVoucher ");
    gw_->ExecuteSql("delete * from ACVouchers ");
    for (const std::string& code : old_codes) Header(d, code, "001", "03", 0);
    CGenericConfigRecord counter;
    counter.mainid = "ACVoucher202603";
    counter.subid = "id";
    counter.content = "000099";
    Put(counter);
    held_numbers_ = CHeldNumbers();
    for (int64_t n : c.held) held_numbers_.Hold("ACVoucher202603", "id", n, "u1");
    ExpectRan(Send(Command("ReorderACVCode", "2026", "03", "001")));
    std::vector<std::string> rows;
    for (size_t i = 0; i < old_codes.size(); ++i) rows.push_back(c.codes[i] + "<-" + old_codes[i]);
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(Rows("ACVoucher"), rows);
    EXPECT_EQ(Counter("ACVoucher202603"), c.counter);
  }
  // A session's end releases its numbers.
  held_numbers_.Release("u1");
  EXPECT_TRUE(held_numbers_.Of("ACVoucher202603", "id").empty());
  // Another company's voucher of the period keeps the counter at its number: a draw of it
  // would write over that voucher.
  Header(d, "202603000020", "002", "03", 0);
  ExpectRan(Send(Command("ReorderACVCode", "2026", "03", "001")));
  EXPECT_EQ(Counter("ACVoucher202603"), "000020");
}

TEST_P(RenumberingTest, JournalEntriesOfAMonthShareOneSequenceAndKeepTheirPrefix) {
  struct Case {
    const char* header;
    const char* command;
    const char* prefix;
  } cases[] = {{"ACLocalKeeping", "ReorderALKCode", "XJRJ"}, {"ACBankKeeping", "ReorderABKCode", "YHRJ"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const TableDesc& d = *FindTableDesc(c.header);
    const std::string p = std::string(c.prefix) + "2603";
    Header(d, p + "000005", "001", "2026-03-02", 2);
    Header(d, p + "000009", "002", "2026-03-30", 1);         // another company, the same month
    Header(d, "MY" + p + "000003", "001", "2026-03-31", 1);  // a prefix of its own
    const std::string april = std::string(c.prefix) + "2604000001";
    Header(d, april, "001", "2026-04-01", 1);
    ExpectRan(Send(Command(c.command, "2026-03")));
    // Codes run in the order of the old codes; the first 14 characters of a line's key
    // give way to the new code, whatever its length.
    EXPECT_EQ(Rows(c.header), (std::vector<std::string>{
                                  "MY" + p + "000001<-MY" + p + "000003",
                                  p + "000002<-" + p + "000005",
                                  p + "000003<-" + p + "000009",
                                  april + "<-" + april,
                                  "MY" + p + "0000010301:MY" + p + "000001<-1",
                                  p + "00000201:" + p + "000002<-1",
                                  p + "00000202:" + p + "000002<-2",
                                  p + "00000301:" + p + "000003<-1",
                                  april + "01:" + april + "<-1",
                              }));
    EXPECT_EQ(Counter(p), "000003");
  }
}

// Two account sets close and reopen their period at once, each on a thread of its own, as
// their own threads serve them: each walks only its own rows. On ODBC the walks pass through
// the local work databases, whose tables of the same name would mix the two sets' rows if
// the sets shared one.
TEST_P(ReckoningTest, TwoAccountSetsCloseAtOnceEachOnItsOwnRows) {
  std::string why;
  std::unique_ptr<testdb::Place> second_place = testdb::Place::Make(GetParam(), testdb::EveryTable(), &why);
  ASSERT_TRUE(second_place) << why;
  CDbGateway second(2);
  if (GetParam() == Kind::Sqlite) {
    second.OpenDao(second_place->path());
  } else {
    second.OpenOdbc(second_place->dsn(), second_place->uid(), second_place->pwd());
  }
  struct Set {
    CDbGateway* gateway;
    const char* prefix;  // of its account codes
    double base;         // of its opening balances
  };
  const Set sets[] = {{gw_.get(), "1", 100}, {&second, "2", 5000}};
  constexpr int kAccounts = 60;
  constexpr int kRounds = 4;
  auto account = [](const Set& set, int k) { return set.prefix + std::to_string(1000 + k); };
  for (const Set& set : sets) {
    for (int k = 0; k < kAccounts; ++k) {
      CACSumRecord row;
      row.Year = "2026";
      row.AccountCode = account(set, k);
      row.CompCode = "001";
      row.DrBegin3 = set.base + k;
      row.Dr3 = 10;
      row.Cr3 = 5;
      ASSERT_EQ(set.gateway->Upsert(row), 1);
    }
  }
  // Each round closes period 3 into 4 and reopens it: the sums and the opening balances of
  // period 4 come back.
  auto run = [this](CDbGateway& gateway, const CReport2Record& command) {
    CMessageRecord request = testsupport::RecordMessage(command, "RB", "W1");
    plat::db::Transaction transaction(gateway.database());
    const int passes = RunBeforeWriteHooks(request, RuleContext{gateway, session_, {}});
    transaction.Commit();
    return passes == 1 && request.reject == " ";
  };
  std::vector<std::string> failures[2];
  std::vector<std::thread> threads;
  for (int s = 0; s < 2; ++s) {
    threads.emplace_back([&, s] {
      CDbGateway& gateway = *sets[s].gateway;
      for (int round = 0; round < kRounds; ++round) {
        try {
          if (!run(gateway, Command("reckoning_N", "2026", "3", "4", "001"))) failures[s].push_back("close refused");
          if (!run(gateway, Command("reckoning_N_Back", "2026", "", "3", "001"))) failures[s].push_back("reopen refused");
        } catch (const std::exception& e) {
          failures[s].push_back(e.what());
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int s = 0; s < 2; ++s) {
    const Set& set = sets[s];
    SCOPED_TRACE(std::string("account set ") + set.prefix);
    EXPECT_EQ(failures[s], std::vector<std::string>{});
    auto rs = set.gateway->OpenQuery("select * from ACSum where CompCode = '001' order by AccountCode");
    int k = 0;
    for (; !rs->IsEOF(); rs->MoveNext(), ++k) {
      CACSumRecord row;
      if (set.gateway->is_odbc()) {
        row.GetFieldsOdbc(*rs);
      } else {
        row.GetFieldsDao(*rs);
      }
      ASSERT_LT(k, kAccounts) << row.AccountCode;
      EXPECT_EQ(row.AccountCode, account(set, k));
      EXPECT_DOUBLE_EQ(row.DrBegin4, 0) << row.AccountCode;
      EXPECT_DOUBLE_EQ(row.DrSum, 0) << row.AccountCode;
      EXPECT_DOUBLE_EQ(row.CrSum, 0) << row.AccountCode;
    }
    EXPECT_EQ(k, kAccounts);
  }
}

// A command that fails part way leaves the books as they were: the first voucher and its
// lines had their new code when the second ran into a code that another company uses.
TEST_P(RenumberingTest, AFailingCommandIsTakenBackWhole) {
  const TableDesc& d = CACVoucherRecord::Desc();
  Header(d, "202606000004", "001", "06", 2);
  Header(d, "202606000008", "001", "06", 1);
  Header(d, "202606000002", "002", "06", 1);
  const std::vector<std::string> before = Rows("ACVoucher");
  EXPECT_THROW(Send(Command("ReorderACVCode", "2026", "06", "001")), plat::db::DbError);
  EXPECT_EQ(Rows("ACVoucher"), before);
  EXPECT_EQ(Counter("ACVoucher202606"), "(none)");
}

INSTANTIATE_TEST_SUITE_P(Engines, TwoAccounts, ::testing::Values(Kind::Sqlite, Kind::Postgres),
                         [](const auto& info) { return std::string(testdb::KindName(info.param)); });
INSTANTIATE_TEST_SUITE_P(Engines, ReckoningTest, ::testing::Values(Kind::Sqlite, Kind::Postgres),
                         [](const auto& info) { return std::string(testdb::KindName(info.param)); });
INSTANTIATE_TEST_SUITE_P(Engines, RenumberingTest, ::testing::Values(Kind::Sqlite, Kind::Postgres),
                         [](const auto& info) { return std::string(testdb::KindName(info.param)); });

}  // namespace
