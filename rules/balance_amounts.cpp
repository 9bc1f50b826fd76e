#include "rules/balance_amounts.h"

#include <stdexcept>
#include <string>

#include "tables/accounting/ACSumDeptCheck.h"
#include "tables/record.h"

namespace {

// The 54 amounts of every balance table: DrBegin, CrBegin, Dr and Cr of periods 1 to 12,
// then DrSum, CrSum, DrInitial, CrInitial, DrYearSum and CrYearSum, in this order.
constexpr int kPeriodAmounts = 48;
constexpr int kAmounts = 54;

// The position of DrBegin1 in a balance table's columns; the 54 amounts follow it.
int FirstAmount(const TableDesc& desc) {
  const int first = desc.FindColumn("DrBegin1");
  if (first < 0 || desc.FindColumn("CrYearSum") != first + kAmounts - 1) {
    throw std::invalid_argument(desc.name + " is not an account-balance table");
  }
  return first;
}

// Where a record of the table keeps each of the 54 amounts.
struct AmountMembers {
  double CMessageHeader::*m[kAmounts];
  explicit AmountMembers(const TableDesc& desc) {
    const int first = FirstAmount(desc);
    for (int i = 0; i < kAmounts; ++i) m[i] = desc.columns[static_cast<size_t>(first + i)].real;
  }
};

}  // namespace

CACSumAmounts& CACSumAmounts::Clear() {
  for (int n = 0; n <= 12; ++n) Cr[n] = Dr[n] = CrBegin[n] = DrBegin[n] = 0;
  DrSum = CrSum = DrInitial = CrInitial = DrYearSum = CrYearSum = 0;
  return *this;
}

void CACSumAmounts::LoadFrom(const CTableRecord& balance_row) {
  const AmountMembers a(balance_row.desc());
  for (int n = 1; n <= 12; ++n) {
    const int i = (n - 1) * 4;
    DrBegin[n] = balance_row.*a.m[i];
    CrBegin[n] = balance_row.*a.m[i + 1];
    Dr[n] = balance_row.*a.m[i + 2];
    Cr[n] = balance_row.*a.m[i + 3];
  }
  DrSum = balance_row.*a.m[kPeriodAmounts];
  CrSum = balance_row.*a.m[kPeriodAmounts + 1];
  DrInitial = balance_row.*a.m[kPeriodAmounts + 2];
  CrInitial = balance_row.*a.m[kPeriodAmounts + 3];
  DrYearSum = balance_row.*a.m[kPeriodAmounts + 4];
  CrYearSum = balance_row.*a.m[kPeriodAmounts + 5];
}

void CACSumAmounts::LoadFromDeptCheck(const CACSumDeptCheckRecord& row) { LoadFrom(row); }

void CACSumAmounts::StoreTo(CTableRecord& balance_row) const {
  const AmountMembers a(balance_row.desc());
  for (int n = 1; n <= 12; ++n) {
    const int i = (n - 1) * 4;
    balance_row.*a.m[i] = DrBegin[n];
    balance_row.*a.m[i + 1] = CrBegin[n];
    balance_row.*a.m[i + 2] = Dr[n];
    balance_row.*a.m[i + 3] = Cr[n];
  }
}

void CACSumAmounts::StoreToDeptCheck(CACSumDeptCheckRecord& row) const { StoreTo(row); }

double& BalanceAmount(CTableRecord& balance_row, const char* column) {
  const TableDesc& desc = balance_row.desc();
  const int first = FirstAmount(desc);
  const int c = desc.FindColumn(column);
  if (c < first || c >= first + kAmounts) {
    throw std::invalid_argument(std::string(column) + " is no amount of " + desc.name);
  }
  return balance_row.*desc.columns[static_cast<size_t>(c)].real;
}
