#include "rules/reckoning.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>

#include "db/gateway.h"
#include "db/local_db.h"
#include "message/text_utils.h"
#include "platform/db/db.h"
#include "rules/balance_amounts.h"
#include "rules/costing.h"
#include "rules/documents.h"
#include "rules/held_numbers.h"
#include "rules/period_carry.h"
#include "rules/line_bookings.h"
#include "rules/line_postings.h"
#include "rules/rule_support.h"
#include "tables/accounting/ACBankKeeping.h"
#include "tables/accounting/ACBankKeepings.h"
#include "tables/accounting/ACLocalKeeping.h"
#include "tables/accounting/ACLocalKeepings.h"
#include "tables/accounting/ACSum.h"
#include "tables/accounting/ACSumCheck.h"
#include "tables/accounting/ACSumCustomer.h"
#include "tables/accounting/ACSumDept.h"
#include "tables/accounting/ACSumDeptCheck.h"
#include "tables/accounting/ACSumPerson.h"
#include "tables/accounting/ACSumVendor.h"
#include "tables/accounting/ACVoucher.h"
#include "tables/accounting/ACVouchers.h"
#include "tables/record.h"
#include "tables/schema.h"
#include "tables/system/GenericConfig.h"
#include "tables/system/Report2.h"

const CReckoning theReckoning;

LEDGER_DEFINE_TABLE(PeriodCarry)

namespace {

using plat::db::RecordsetType;
using plat::db::Value;

// A value as a Jet text literal: between double quotes, every double quote doubled.
std::string Q(const std::string& value) { return QuoteLiteral(value, '"'); }

// A period number as the commands read it: blanks, a sign, digits; 0 without digits.
int PeriodNumber(const std::string& text) { return LeadingInt(text); }

std::string Serial(int n) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%06d", n);
  return digits;
}

// Why a period command cannot run: the amounts hold periods 1 to 12, 0 stands for no
// period, and 13 for the period after the last one (as the next or reopened period).
// Empty when it can.
std::string CloseRefusal(int period, int next) {
  if (period < 0 || period > 12) return "closed period " + FormatInt(period) + " lies outside 0 to 12";
  if (next < 0 || next > 13) return "next period " + FormatInt(next) + " lies outside 0 to 13";
  return std::string();
}

std::string ReopenRefusal(int reopened) {
  if (reopened < 0 || reopened > 13) return "reopened period " + FormatInt(reopened) + " lies outside 0 to 13";
  return std::string();
}

std::string ClearRefusal(int period) {
  if (period < 0 || period > 12) return "period " + FormatInt(period) + " lies outside 0 to 12";
  return std::string();
}

std::string YearBeginRefusal(const std::string& source_year, const std::string& target_year) {
  if (source_year == target_year) return "the target year is the source year";
  return std::string();
}

// One of the seven account-balance tables and the order in which its rows are walked.
struct BalanceTable {
  const TableDesc& (*desc)();
  const char* order;
  bool dept_check;  // ACSumDeptCheck, whose amounts move through the DeptCheck pair
};

const BalanceTable kACSum{&CACSumRecord::Desc, " ORDER BY AccountCode", false};
const BalanceTable kACSumDept{&CACSumDeptRecord::Desc, " ORDER BY AccountCode, DepCode", false};
const BalanceTable kACSumCheck{&CACSumCheckRecord::Desc, " ORDER BY AccountCode, CheckCode", false};
const BalanceTable kACSumDeptCheck{&CACSumDeptCheckRecord::Desc, " ORDER BY AccountCode, DepCode, CheckCode",
                                   true};
const BalanceTable kACSumPerson{&CACSumPersonRecord::Desc, " ORDER BY AccountCode, PersonCode", false};
const BalanceTable kACSumVendor{&CACSumVendorRecord::Desc, " ORDER BY AccountCode, VenCode", false};
const BalanceTable kACSumCustomer{&CACSumCustomerRecord::Desc, " ORDER BY AccountCode, CusCode", false};

void Load(const BalanceTable& t, const CTableRecord& row, CACSumAmounts& amounts) {
  if (t.dept_check) {
    amounts.LoadFromDeptCheck(static_cast<const CACSumDeptCheckRecord&>(row));
  } else {
    amounts.LoadFrom(row);
  }
}

void Store(const BalanceTable& t, const CACSumAmounts& amounts, CTableRecord& row) {
  if (t.dept_check) {
    amounts.StoreToDeptCheck(static_cast<CACSumDeptCheckRecord&>(row));
  } else {
    amounts.StoreTo(row);
  }
}

// Reads the rows of a Jet-form selection on the account set into the same-named table
// of the local work database, through `row`.
void CopyToLocal(CDbGateway& gateway, CLocalDb& local, const std::string& jet_sql, CTableRecord& row) {
  auto rs = gateway.OpenQuery(jet_sql);
  for (; !rs->IsEOF(); rs->MoveNext()) {
    if (gateway.is_odbc()) {
      row.GetFieldsOdbc(*rs);
    } else {
      row.GetFieldsDao(*rs);
    }
    local.UpsertAndNotify(row);
  }
}

using RowStep = std::function<void(CTableRecord& row, CACSumAmounts& amounts)>;

// Runs `step` once on every row of the table for the company and year, in `order`, with
// one record and one set of amounts reused for every row. On SQLite the rows come from a
// snapshot, which does not see what the step writes; on ODBC they are first copied into
// the local work database and walked there, while the step writes to the account set.
void WalkBalanceRows(const BalanceTable& t, const char* order, const std::string& company,
                     const std::string& year, const RuleContext& rules, const RowStep& step) {
  CDbGateway& gateway = rules.gateway;
  const TableDesc& desc = t.desc();
  const std::string sql =
      "SELECT * FROM " + desc.name + " " + " WHERE CompCode = " + Q(company) + " AND Year = " + Q(year) + order;
  std::unique_ptr<CTableRecord> row = desc.make();
  CACSumAmounts amounts;
  amounts.Clear();
  if (!gateway.is_odbc()) {
    auto rs = gateway.OpenQuery(sql);
    for (; !rs->IsEOF(); rs->MoveNext()) {
      row->GetFieldsDao(*rs);
      step(*row, amounts);
    }
    return;
  }
  CLocalDb& local = rules.local();
  local.Execute("delete * from " + desc.name + " ");
  CopyToLocal(gateway, local, sql, *row);
  auto rs = local.database().Query("select * from " + desc.name + " ", RecordsetType::Snapshot);
  for (; !rs->IsEOF(); rs->MoveNext()) {
    row->GetFieldsDao(*rs);
    step(*row, amounts);
  }
}

// The note of what the close of `period` carried on the row (PeriodCarry), keyed.
CPeriodCarryRecord CarryKey(const CTableRecord& row, int period) {
  CPeriodCarryRecord carry;
  carry.SumTable = row.desc().name;
  carry.RowKey = KeyOfRow(row);
  carry.Period = period;
  return carry;
}

// Takes off the row what the close of `period` carried, when a close noted it, and
// forgets the note: true then. The amounts `a` follow, stored into the row.
bool TakeOffCarry(const BalanceTable& t, CTableRecord& row, CACSumAmounts& a, int period, CDbGateway& gateway) {
  CPeriodCarryRecord carry = CarryKey(row, period);
  if (gateway.Get(carry) != 1) return false;
  BalanceAmount(row, "DrSum") -= carry.DrSum;
  BalanceAmount(row, "CrSum") -= carry.CrSum;
  if (carry.Next >= 1 && carry.Next <= 12 && a.DrBegin[carry.Next] == carry.DrBegin &&
      a.CrBegin[carry.Next] == carry.CrBegin) {
    a.DrBegin[carry.Next] = carry.DrWas;
    a.CrBegin[carry.Next] = carry.CrWas;
    Store(t, a, row);
  }
  gateway.DeleteByKey(carry);
  return true;
}

int Close(const BalanceTable& t, const std::string& year, const std::string& period_text,
          const std::string& next_text, const std::string& company, const RuleContext& rules) {
  const int p = PeriodNumber(period_text);
  const int q = PeriodNumber(next_text);
  if (!CloseRefusal(p, q).empty()) return 0;
  CDbGateway& gateway = rules.gateway;
  WalkBalanceRows(t, t.order, company, year, rules, [&](CTableRecord& row, CACSumAmounts& a) {
    Load(t, row, a);
    // Closed again, the period counts once.
    TakeOffCarry(t, row, a, p, gateway);
    CPeriodCarryRecord carry = CarryKey(row, p);
    carry.Next = q;
    const double debit = a.DrBegin[p] + a.Dr[p];
    const double credit = a.CrBegin[p] + a.Cr[p];
    // Period 0 and period 13 hold no opening balance.
    if (q >= 1 && q <= 12) {
      carry.DrWas = a.DrBegin[q];
      carry.CrWas = a.CrBegin[q];
      a.DrBegin[q] = carry.DrBegin = ExcessOver(debit, credit);
      a.CrBegin[q] = carry.CrBegin = ShortfallUnder(debit, credit);
    }
    Store(t, a, row);
    BalanceAmount(row, "DrSum") += a.Dr[p];
    BalanceAmount(row, "CrSum") += a.Cr[p];
    carry.DrSum = a.Dr[p];
    carry.CrSum = a.Cr[p];
    gateway.Upsert(row);
    gateway.Upsert(carry);
  });
  return 1;
}

int Reopen(const BalanceTable& t, const std::string& year, const std::string& reopened_text,
           const std::string& company, const RuleContext& rules) {
  const int r = PeriodNumber(reopened_text);
  if (!ReopenRefusal(r).empty()) return 0;
  CDbGateway& gateway = rules.gateway;
  WalkBalanceRows(t, t.order, company, year, rules, [&](CTableRecord& row, CACSumAmounts& a) {
    Load(t, row, a);
    // Period 13 has no movement; period 0 reads zero. A row closed by an older server
    // loses the period's movement as it stands.
    if (r <= 12 && !TakeOffCarry(t, row, a, r, gateway)) {
      BalanceAmount(row, "DrSum") -= a.Dr[r];
      BalanceAmount(row, "CrSum") -= a.Cr[r];
    }
    gateway.Upsert(row);
  });
  return 1;
}

// The target year's row of each source row opens period 1 with the source's closing
// balance of period 12. A target row already stored keeps what the new year booked on it
// (its movements, openings of later periods and totals); a new one starts its totals at
// nothing, as nothing of the new year is closed yet.
int YearBegin(const BalanceTable& t, const std::string& source_year, const std::string& target_year,
              const std::string& company, const RuleContext& rules) {
  if (!YearBeginRefusal(source_year, target_year).empty()) return 0;
  CDbGateway& gateway = rules.gateway;
  WalkBalanceRows(t, t.order, company, source_year, rules, [&](CTableRecord& row, CACSumAmounts& a) {
    Load(t, row, a);
    const double debit = a.DrBegin[12] + a.Dr[12];
    const double credit = a.CrBegin[12] + a.Cr[12];
    row.SetValue(row.desc().FindColumn("Year"), Value::Text(target_year));
    std::unique_ptr<CTableRecord> target = row.desc().make();
    for (int k = 0; k < row.desc().key_count; ++k) target->SetValue(k, row.GetValue(k));
    if (gateway.Get(*target) == 1) {
      Load(t, *target, a);
    } else {
      target = row.desc().make();
      for (size_t c = 0; c < row.desc().columns.size(); ++c) {
        target->SetValue(static_cast<int>(c), row.GetValue(static_cast<int>(c)));
      }
      for (int n = 1; n <= 12; ++n) a.DrBegin[n] = a.CrBegin[n] = a.Dr[n] = a.Cr[n] = 0;
      for (const char* total : {"DrSum", "CrSum", "DrYearSum", "CrYearSum"}) BalanceAmount(*target, total) = 0;
    }
    a.DrBegin[1] = ExcessOver(debit, credit);
    a.CrBegin[1] = ShortfallUnder(debit, credit);
    Store(t, a, *target);
    gateway.Upsert(*target);
  });
  return 1;
}

// Clears the period's movement on every row; `carried`: takes off what its close carried
// too (BookingBack), so that the balances equal the vouchers still booked.
int ClearPeriod(const BalanceTable& t, const std::string& year, const std::string& period_text,
                const std::string& company, const RuleContext& rules, bool carried = false) {
  const int n = PeriodNumber(period_text);
  if (!ClearRefusal(n).empty()) return 0;
  CDbGateway& gateway = rules.gateway;
  WalkBalanceRows(t, " ORDER BY AccountCode", company, year, rules, [&](CTableRecord& row, CACSumAmounts& a) {
    Load(t, row, a);
    if (carried && n >= 1) TakeOffCarry(t, row, a, n, gateway);
    if (n >= 1) a.Dr[n] = a.Cr[n] = 0;
    Store(t, a, row);
    gateway.Upsert(row);
  });
  return 1;
}

// The text of a record's column, by name.
std::string Column(const CTableRecord& row, const char* column) {
  return row.GetValue(row.desc().FindColumn(column)).AsText();
}

// A header table that the renumbering walks and the line table that follows it.
struct Journal {
  const TableDesc& (*header)();
  const TableDesc& (*lines)();
  const char* code;  // the code column, in both tables
  int key_chars;     // the leading characters of a line's IDKey that the new code replaces
};

const Journal kVouchers{&CACVoucherRecord::Desc, &CACVouchersRecord::Desc, "ACVCode", 12};
const Journal kCashJournal{&CACLocalKeepingRecord::Desc, &CACLocalKeepingsRecord::Desc, "ALKCode", 14};
const Journal kBankJournal{&CACBankKeepingRecord::Desc, &CACBankKeepingsRecord::Desc, "ABKCode", 14};

// Whether the journal is a posted document, whose lines carry notes of their postings.
bool IsPosted(const Journal& j) {
  const Document* doc = DocumentNamed(j.header().name);
  return doc != nullptr && doc->posting != nullptr;
}

int MoveLines(const Journal& j, const std::string& old_code, const std::string& new_code, const RuleContext& rules) {
  CDbGateway& gateway = rules.gateway;
  CLocalDb& local = rules.local();
  const TableDesc& desc = j.lines();
  std::unique_ptr<CTableRecord> line = desc.make();
  const bool posted = IsPosted(j);
  local.Execute("delete * from " + desc.name + " ");
  CopyToLocal(gateway, local, "SELECT * FROM " + desc.name + " " + " WHERE " + j.code + " = " + Q(old_code) + " ",
              *line);
  auto rs = local.database().Query("select * from " + desc.name + "  ", RecordsetType::Snapshot);
  for (; !rs->IsEOF(); rs->MoveNext()) {
    line->GetFieldsDao(*rs);
    const std::string old_key = Column(*line, "IDKey");
    const std::string new_key = new_code + SubTextFrom(old_key, j.key_chars);
    gateway.ExecuteSql("Update " + desc.name + " set IDKey = " + Q(new_key) + ", " + j.code + " = " + Q(new_code) +
                       " " + " where IDKey = " + Q(old_key) + " ");
    if (posted) {
      MoveLinePosting(gateway, desc.name, old_key, new_key);
      MoveBookings(gateway, desc.name, old_key, new_key);
    }
  }
  return 1;
}

using MoveOp = int (CReckoning::*)(std::string, std::string, const RuleContext&) const;

using CodeMaker = std::function<std::string(const std::string& old_code, int serial)>;

// Walks the headers that `selection` picks, in the order of their codes, gives each the
// code that `new_code` makes of its old code and serial, moves its lines with `move`, and
// sets the counter `counter` to the last serial used. The numbers of the counter that
// logged-in sessions hold (RuleContext::heldNumbers) stay theirs: an entry written under
// one stays there, no other entry is moved onto one, and the counter goes no lower than
// the highest of them, so that a client's number is never handed out again; nor lower than
// a number that a stored code of `code_prefix` carries. With none held, the entries are
// numbered from 1 and the counter is their count.
void Renumber(const Journal& j, const std::string& selection, const CodeMaker& new_code, MoveOp move,
              const std::string& counter, const std::string& code_prefix, const RuleContext& rules) {
  CDbGateway& gateway = rules.gateway;
  CLocalDb& local = rules.local();
  const TableDesc& desc = j.header();
  std::unique_ptr<CTableRecord> header = desc.make();
  local.Execute("delete * from " + desc.name + " ");
  CopyToLocal(gateway, local, selection, *header);
  const std::set<int64_t> held =
      rules.heldNumbers != nullptr ? rules.heldNumbers->Of(counter, "id") : std::set<int64_t>{};
  auto free_from = [&held](int serial) {
    while (held.count(serial) != 0) ++serial;
    return serial;
  };
  // Whether an entry stands on a held number: the code its serial there would give it.
  auto on_held = [&](const std::string& code) {
    if (held.empty() || code.size() < 6) return false;
    const std::string digits = code.substr(code.size() - 6);
    if (digits.find_first_not_of("0123456789") != std::string::npos) return false;
    const int number = TextToInt(digits);
    return held.count(number) != 0 && SameText(new_code(code, number), code);
  };
  // A recordset of its own: the line moves use the local database meanwhile.
  auto rs = local.database().Query("select * from " + desc.name + " order by " + j.code + " ",
                                   RecordsetType::Snapshot);
  const bool posted = IsPosted(j);
  int last = 0;
  for (int serial = free_from(1); !rs->IsEOF(); rs->MoveNext()) {
    header->GetFieldsDao(*rs);
    const std::string old_code = Column(*header, j.code);
    if (on_held(old_code)) continue;
    const std::string code = new_code(old_code, serial);
    // A header moved onto a code takes the place of a header written there: lines stored
    // there without one, which posted nothing, go (a line left there would join the moved
    // document without having posted).
    if (posted && !SameText(code, old_code)) DropUnpostedLines(gateway, j.lines().name, j.code, code);
    gateway.ExecuteSql("Update " + desc.name + " set " + j.code + " = " + Q(code) + " " + " where " + j.code +
                       " = " + Q(old_code) + " ");
    (theReckoning.*move)(old_code, code, rules);
    last = serial;
    serial = free_from(serial + 1);
  }
  rs.reset();
  // Nor below a number that a stored entry outside the selection carries (another
  // company's voucher of the period, an entry dated into another month): a draw of it
  // would write over that entry.
  int64_t stored = 0;
  auto codes = gateway.OpenQuery(std::string("SELECT ") + j.code + " FROM " + desc.name + " WHERE " + j.code + " like " +
                                 Q(code_prefix + "*"));
  for (; !codes->IsEOF(); codes->MoveNext()) {
    const std::string code = Bare(codes->GetValue(0).AsText());
    if (code.size() != code_prefix.size() + 6) continue;
    const std::string digits = code.substr(code_prefix.size());
    if (digits.find_first_not_of("0123456789") == std::string::npos) stored = std::max<int64_t>(stored, TextToInt(digits));
  }
  codes.reset();
  CGenericConfigRecord row;
  row.mainid = counter;
  row.subid = "id";
  gateway.Get(row);
  row.content = Serial(static_cast<int>(std::max({static_cast<int64_t>(last), stored, held.empty() ? 0 : *held.rbegin()})));
  gateway.Upsert(row);
}

int RenumberJournal(const Journal& j, const char* prefix, MoveOp move, const std::string& month,
                    const RuleContext& rules) {
  const TableDesc& desc = j.header();
  Renumber(
      j,
      "SELECT * FROM " + desc.name + " " + " WHERE EnterDate like " + Q(month + "*") + " ORDER BY " + j.code,
      [](const std::string& old_code, int serial) {
        const std::string kept = old_code.size() > 6 ? old_code.substr(0, old_code.size() - 6) : std::string();
        return kept + Serial(serial);
      },
      move, prefix + SubText(month, 2, 2) + SubText(month, 5, 2), prefix + SubText(month, 2, 2) + SubText(month, 5, 2),
      rules);
  return 1;
}

// A table or column name taken from a request: letters, digits and underscores only, so
// that it can stand in a statement as an identifier.
bool IsPlainName(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

double CReckoning::SumField(std::string table, std::string column, std::string key_column,
                            std::string key_value, std::string, const RuleContext& rules) const {
  if (!IsPlainName(table) || !IsPlainName(column) || !IsPlainName(key_column)) return 0.0;
  plat::db::Database& db = rules.gateway.database();
  const plat::db::Engine engine = db.engine();
  const std::string sql = "SELECT SUM(" + QuoteIdent(column, engine) + ") FROM " + QuoteIdent(table, engine) +
                          " WHERE " + QuoteIdent(key_column, engine) + " = ?";
  // Texts are stored with an empty one as a blank; the value is compared as stored.
  const std::string value = key_value.empty() ? std::string(" ") : key_value;
  auto rs = db.QueryBound(sql, {Value::Text(value)}, RecordsetType::ForwardOnly);
  return rs->IsEOF() ? 0.0 : rs->GetValue(0).AsDouble();
}

#define LEDGER_RECKONING_MEMBERS(Suffix, table)                                                                  \
  int CReckoning::Reckon##Suffix(std::string year, std::string period, std::string next_period,                  \
                                 std::string company, const RuleContext& rules) const {                          \
    return Close(table, year, period, next_period, company, rules);                                              \
  }                                                                                                              \
  int CReckoning::Reckon##Suffix##Back(std::string year, std::string, std::string reopened, std::string company, \
                                       const RuleContext& rules) const {                                         \
    return Reopen(table, year, reopened, company, rules);                                                        \
  }                                                                                                              \
  int CReckoning::YearBegin##Suffix(std::string source_year, std::string target_year, std::string company,       \
                                    const RuleContext& rules) const {                                            \
    return YearBegin(table, source_year, target_year, company, rules);                                           \
  }

LEDGER_RECKONING_MEMBERS(N, kACSum)
LEDGER_RECKONING_MEMBERS(D, kACSumDept)
LEDGER_RECKONING_MEMBERS(C, kACSumCheck)
LEDGER_RECKONING_MEMBERS(DC, kACSumDeptCheck)
LEDGER_RECKONING_MEMBERS(P, kACSumPerson)
LEDGER_RECKONING_MEMBERS(V, kACSumVendor)
LEDGER_RECKONING_MEMBERS(Cus, kACSumCustomer)
#undef LEDGER_RECKONING_MEMBERS

#define LEDGER_CLEAR_MEMBER(Table)                                                                               \
  int CReckoning::ClearPeriod##Table(std::string year, std::string, std::string period, std::string company,     \
                                     const RuleContext& rules) const {                                           \
    return ClearPeriod(k##Table, year, period, company, rules);                                                  \
  }

LEDGER_CLEAR_MEMBER(ACSum)
LEDGER_CLEAR_MEMBER(ACSumCheck)
LEDGER_CLEAR_MEMBER(ACSumCustomer)
LEDGER_CLEAR_MEMBER(ACSumDept)
LEDGER_CLEAR_MEMBER(ACSumDeptCheck)
LEDGER_CLEAR_MEMBER(ACSumPerson)
LEDGER_CLEAR_MEMBER(ACSumVendor)
#undef LEDGER_CLEAR_MEMBER

int CReckoning::BookingBack(std::string year, std::string, std::string period, std::string company,
                            const RuleContext& rules) const {
  if (!ClearRefusal(PeriodNumber(period)).empty()) return 0;
  rules.gateway.ExecuteSql(std::string("Update ACVoucher set BookFlag = 0, Changer = \"\" ") + " WHERE CompCode = " +
                  Q(company) + " AND Year = " + Q(year) + " AND Period = " + Q(period));
  // The period's movement goes, and what its close carried into the totals and the next
  // opening with it.
  for (const BalanceTable* t : {&kACSum, &kACSumCheck, &kACSumCustomer, &kACSumDept, &kACSumDeptCheck,
                                &kACSumPerson, &kACSumVendor}) {
    ClearPeriod(*t, year, period, company, rules, true);
  }
  return 1;
}

int CReckoning::ReorderACVCode(std::string year, std::string period, std::string company,
                               const RuleContext& rules) const {
  Renumber(
      kVouchers,
      "SELECT * FROM ACVoucher  WHERE Period = " + Q(period) + " AND Year = " + Q(year) + " AND CompCode = " +
          Q(company) + " ORDER BY ACVCode",
      [&](const std::string&, int serial) { return year + period + Serial(serial); }, &CReckoning::MoveACVouchersCode,
      "ACVoucher" + year + period, year + period, rules);
  return 1;
}

int CReckoning::ReorderALKCode(std::string month, std::string, std::string, const RuleContext& rules) const {
  return RenumberJournal(kCashJournal, "XJRJ", &CReckoning::MoveACLocalKeepingsCode, month, rules);
}

int CReckoning::ReorderABKCode(std::string month, std::string, std::string, const RuleContext& rules) const {
  return RenumberJournal(kBankJournal, "YHRJ", &CReckoning::MoveACBankKeepingsCode, month, rules);
}

int CReckoning::MoveACVouchersCode(std::string old_code, std::string new_code, const RuleContext& rules) const {
  return MoveLines(kVouchers, old_code, new_code, rules);
}

int CReckoning::MoveACLocalKeepingsCode(std::string old_code, std::string new_code, const RuleContext& rules) const {
  return MoveLines(kCashJournal, old_code, new_code, rules);
}

int CReckoning::MoveACBankKeepingsCode(std::string old_code, std::string new_code, const RuleContext& rules) const {
  return MoveLines(kBankJournal, old_code, new_code, rules);
}

// The interpreter.

namespace {

using Op4 = int (CReckoning::*)(std::string, std::string, std::string, std::string, const RuleContext&) const;
using Op3 = int (CReckoning::*)(std::string, std::string, std::string, const RuleContext&) const;

// How a command checks its parameters before it runs.
enum class Check { None, Close, Reopen, Clear, YearBegin };

struct Command {
  const char* name;
  Op4 op4;  // parameters text2 to text5
  Op3 op3;  // parameters text2 to text4
  Check check;
};

const Command kCommands[] = {
    {"reckoning_N", &CReckoning::ReckonN, nullptr, Check::Close},
    {"reckoning_D", &CReckoning::ReckonD, nullptr, Check::Close},
    {"reckoning_C", &CReckoning::ReckonC, nullptr, Check::Close},
    {"reckoning_DC", &CReckoning::ReckonDC, nullptr, Check::Close},
    {"reckoning_P", &CReckoning::ReckonP, nullptr, Check::Close},
    {"reckoning_V", &CReckoning::ReckonV, nullptr, Check::Close},
    {"reckoning_Cus", &CReckoning::ReckonCus, nullptr, Check::Close},
    {"BookingBack", &CReckoning::BookingBack, nullptr, Check::Clear},
    {"reckoning_N_Back", &CReckoning::ReckonNBack, nullptr, Check::Reopen},
    {"reckoning_D_Back", &CReckoning::ReckonDBack, nullptr, Check::Reopen},
    {"reckoning_C_Back", &CReckoning::ReckonCBack, nullptr, Check::Reopen},
    {"reckoning_DC_Back", &CReckoning::ReckonDCBack, nullptr, Check::Reopen},
    {"reckoning_P_Back", &CReckoning::ReckonPBack, nullptr, Check::Reopen},
    {"reckoning_V_Back", &CReckoning::ReckonVBack, nullptr, Check::Reopen},
    {"reckoning_Cus_Back", &CReckoning::ReckonCusBack, nullptr, Check::Reopen},
    {"YearBegin_N", nullptr, &CReckoning::YearBeginN, Check::YearBegin},
    {"YearBegin_D", nullptr, &CReckoning::YearBeginD, Check::YearBegin},
    {"YearBegin_C", nullptr, &CReckoning::YearBeginC, Check::YearBegin},
    {"YearBegin_DC", nullptr, &CReckoning::YearBeginDC, Check::YearBegin},
    {"YearBegin_P", nullptr, &CReckoning::YearBeginP, Check::YearBegin},
    {"YearBegin_V", nullptr, &CReckoning::YearBeginV, Check::YearBegin},
    {"YearBegin_Cus", nullptr, &CReckoning::YearBeginCus, Check::YearBegin},
    {"ReorderACVCode", nullptr, &CReckoning::ReorderACVCode, Check::None},
    {"ReorderALKCode", nullptr, &CReckoning::ReorderALKCode, Check::None},
    {"ReorderABKCode", nullptr, &CReckoning::ReorderABKCode, Check::None},
};

std::string Refusal(Check check, const CReport2Record& c) {
  switch (check) {
    case Check::None: return std::string();
    case Check::Close: return CloseRefusal(PeriodNumber(c.text3), PeriodNumber(c.text4));
    case Check::Reopen: return ReopenRefusal(PeriodNumber(c.text4));
    case Check::Clear: return ClearRefusal(PeriodNumber(c.text4));
    case Check::YearBegin: return YearBeginRefusal(c.text2, c.text3);
  }
  return std::string();
}

constexpr const char* kStockMonth = "DoCurrentStockMonth";

bool InAccountSets(int account_set) { return account_set >= 1 && account_set <= 19; }

std::string NotOpen(int account_set) {
  return "DoCurrentStockMonth: account set " + FormatInt(account_set) + " is not open";
}

// The snapshot on another account set than the request's, in a transaction of that set's
// own, so that it too is taken back whole when it fails.
void SnapshotApart(CDbGateway& target, const CReport2Record& command) {
  target.HoldChanges();
  try {
    plat::db::Database& db = target.database();
    plat::db::Transaction transaction(db);
    DoCurrentStockMonth(target, command.text3, command.text4);
    try {
      transaction.Commit();
    } catch (const plat::db::CommitUnknown& e) {
      // Lost after its COMMIT was sent: looked up within the part's own limit; still
      // unknown, it stays CommitUnknown.
      const plat::db::ServingLimit* limit = plat::db::ServingLimit::Current();
      const plat::db::CommitOutcome outcome = target.SettleLostCommit(
          db, limit != nullptr ? limit->deadline() : std::chrono::steady_clock::time_point::max());
      if (outcome == plat::db::CommitOutcome::NotCommitted) throw plat::db::DbError(e.what());
      if (outcome == plat::db::CommitOutcome::Unknown) throw;
    }
  } catch (...) {
    target.DropHeldChanges();
    throw;
  }
  target.SendHeldChanges();
}

// "DoCurrentStockMonth": the snapshot of the account set that text2 names, from the month
// in text3 to the month in text4. On another account set than the request's it runs in a
// transaction of that account set's own, so that it too is taken back whole when it fails:
// on that set's thread first (ReckoningOtherSetPart), whose result the request's own
// rules then take (RuleContext::otherDone).
int StockMonthCommand(CMessageRecord& request, const RuleContext& rules, const CReport2Record& command) {
  const int account_set = TextToInt(command.text2);
  if (!InAccountSets(account_set)) {
    request.reject = "DoCurrentStockMonth: account set " + FormatInt(account_set) + " lies outside 1 to 19";
    return 0;
  }
  if (const OtherSetPart* done = rules.otherDone) {
    // Run on that set's thread already (ReckoningOtherSetPart).
    if (!done->failure.empty()) throw plat::db::DbError(done->failure);
    if (!done->reject.empty()) request.reject = done->reject;
    return done->result;
  }
  CDbGateway* target = rules.AccountSet(account_set);
  if (target == nullptr || !target->is_open()) {
    request.reject = NotOpen(account_set);
    return 0;
  }
  if (target == &rules.gateway) {
    DoCurrentStockMonth(*target, command.text3, command.text4);
    return 1;
  }
  SnapshotApart(*target, command);
  return 1;
}

}  // namespace

int OnReckoning(CMessageRecord& request, const RuleContext& rules) {
  CReport2Record command;
  command.FromText(request);
  if (command.text1 == "sum") {
    const double total =
        theReckoning.SumField(command.text2, command.text3, command.text4, command.text5, command.text6, rules);
    request.reject = FormatFixed(total, 0, 4);
    return 0;
  }
  for (const Command& c : kCommands) {
    if (command.text1 != c.name) continue;
    const std::string why = Refusal(c.check, command);
    if (!why.empty()) {
      request.reject = command.text1 + ": " + why;
      return 0;
    }
    if (c.op4 != nullptr) {
      (theReckoning.*c.op4)(command.text2, command.text3, command.text4, command.text5, rules);
    } else {
      (theReckoning.*c.op3)(command.text2, command.text3, command.text4, rules);
    }
    return 1;
  }
  if (command.text1 == kStockMonth) return StockMonthCommand(request, rules, command);
  return 1;
}

int ReckoningAccountSet(const CMessageRecord& request) {
  CReport2Record command;
  command.FromText(request);
  if (command.text1 != kStockMonth) return 0;
  const int account_set = TextToInt(command.text2);
  return InAccountSets(account_set) ? account_set : 0;
}

OtherSetPart ReckoningOtherSetPart(const CMessageRecord& request, CDbGateway& target) {
  CReport2Record command;
  command.FromText(request);
  OtherSetPart part;
  if (!target.is_open()) {
    part.reject = NotOpen(TextToInt(command.text2));
    return part;
  }
  try {
    SnapshotApart(target, command);
    part.result = 1;
  } catch (const plat::db::CommitUnknown& e) {
    part.failure = e.what();
    part.unknown = true;
  } catch (const plat::db::StatementStopped& e) {
    // A stop at a limit stands, also one that ended the connection.
    part.failure = e.what();
  } catch (const plat::db::DbError& e) {
    part.failure = e.what();
    // Its transaction was lost with its connection before its COMMIT went (or it is known
    // not to have committed): nothing of it is kept.
    part.lost = dynamic_cast<const plat::db::LostBeforeSent*>(&e) != nullptr || target.lost();
  } catch (const std::exception& e) {
    part.failure = e.what();
  }
  return part;
}
