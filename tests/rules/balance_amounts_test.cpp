// The amounts of a balance row by period number: what a load takes from each of the seven
// balance tables, what a store gives back, and that period 0 stays zero.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "rules/balance_amounts.h"
#include "tables/accounting/ACSumDeptCheck.h"
#include "tables/record.h"
#include "tables/system/GlobalConfig.h"

namespace {

// Row() fills the same period and total columns in each of these tables, so a table added here
// must have them all.
const char* const kBalanceTables[] = {"ACSum",          "ACSumCheck",  "ACSumCustomer", "ACSumDept",
                                      "ACSumDeptCheck", "ACSumPerson", "ACSumVendor"};

// Finds the column by name in the row's own description and follows its member pointer, so one
// helper serves every table. The name must be a column of that table holding a real number, as the
// lookup result is used as an index unchecked.
double& Column(CTableRecord& r, const std::string& name) {
  const TableDesc& d = r.desc();
  return r.*d.columns[static_cast<size_t>(d.FindColumn(name))].real;
}

// A row whose every amount differs from every other, offset by `base`.
std::unique_ptr<CTableRecord> Row(const char* table, double base) {
  std::unique_ptr<CTableRecord> r = FindTableDesc(table)->make();
  for (int n = 1; n <= 12; ++n) {
    const std::string p = std::to_string(n);
    Column(*r, "DrBegin" + p) = base + n * 100 + 1;
    Column(*r, "CrBegin" + p) = base + n * 100 + 2;
    Column(*r, "Dr" + p) = base + n * 100 + 3;
    // With base 0 and n = 3 the four amounts are 301, 302, 303 and 304.5. The periods end at
    // 1204.5, below the totals from 2000 on, and all these values are exact in binary, so the
    // tests can compare with EXPECT_EQ.
    Column(*r, "Cr" + p) = base + n * 100 + 4.5;
  }
  // The order fixes the expected numbers: DrSum is base + 2000 and CrYearSum is base + 2005.
  const char* totals[] = {"DrSum", "CrSum", "DrInitial", "CrInitial", "DrYearSum", "CrYearSum"};
  for (int i = 0; i < 6; ++i) Column(*r, totals[i]) = base + 2000 + i;
  return r;
}

TEST(BalanceAmounts, LoadsEveryPeriodAndTotalOfEachBalanceTable) {
  for (const char* table : kBalanceTables) {
    SCOPED_TRACE(table);
    CACSumAmounts a;
    a.Clear();
    // The base of 0.25 marks leftovers: a total not replaced would still read 2000.25 instead of
    // 9000.
    a.LoadFrom(*Row(table, 0.25));  // a first row, replaced whole by the second
    std::unique_ptr<CTableRecord> r = Row(table, 7000);
    // The cast holds because Row() made the record from this table's name.
    if (std::string(table) == "ACSumDeptCheck") {
      a.LoadFromDeptCheck(static_cast<const CACSumDeptCheckRecord&>(*r));
    } else {
      a.LoadFrom(*r);
    }
    EXPECT_EQ(a.DrBegin[0] + a.CrBegin[0] + a.Dr[0] + a.Cr[0], 0);
    for (int n = 1; n <= 12; ++n) {
      EXPECT_EQ(a.DrBegin[n], 7000 + n * 100 + 1) << n;
      EXPECT_EQ(a.CrBegin[n], 7000 + n * 100 + 2) << n;
      EXPECT_EQ(a.Dr[n], 7000 + n * 100 + 3) << n;
      EXPECT_EQ(a.Cr[n], 7000 + n * 100 + 4.5) << n;
    }
    EXPECT_EQ(a.DrSum, 9000);
    EXPECT_EQ(a.CrSum, 9001);
    EXPECT_EQ(a.DrInitial, 9002);
    EXPECT_EQ(a.CrInitial, 9003);
    EXPECT_EQ(a.DrYearSum, 9004);
    EXPECT_EQ(a.CrYearSum, 9005);
  }
}

// A store writes the period amounts and nothing else: a changed total stays in memory.
TEST(BalanceAmounts, StoreWritesThePeriodsOnly) {
  for (const char* table : kBalanceTables) {
    SCOPED_TRACE(table);
    std::unique_ptr<CTableRecord> r = Row(table, 0);
    // A second row with equal values, since the stores below write into the first.
    const std::unique_ptr<CTableRecord> before = Row(table, 0);
    CACSumAmounts a;
    a.Clear().LoadFrom(*r);
    // Storing back what was just loaded must leave every column as it was, the ones that hold no
    // amount included.
    a.StoreTo(*r);
    for (size_t c = 0; c < r->desc().columns.size(); ++c) {
      EXPECT_EQ(r->GetValue(static_cast<int>(c)), before->GetValue(static_cast<int>(c))) << c;
    }
    // No amount in the row is -1, so a total written by the store would show.
    a.DrSum = a.CrSum = a.DrInitial = a.CrInitial = a.DrYearSum = a.CrYearSum = -1;
    a.Dr[3] = 42;
    a.CrBegin[12] = 43;
    if (std::string(table) == "ACSumDeptCheck") {
      a.StoreToDeptCheck(static_cast<CACSumDeptCheckRecord&>(*r));
    } else {
      a.StoreTo(*r);
    }
    EXPECT_EQ(Column(*r, "Dr3"), 42);
    EXPECT_EQ(Column(*r, "CrBegin12"), 43);
    EXPECT_EQ(Column(*r, "Cr3"), Column(*before, "Cr3"));
    EXPECT_EQ(Column(*r, "DrSum"), 2000);
    EXPECT_EQ(Column(*r, "CrYearSum"), 2005);
  }
}

TEST(BalanceAmounts, OnlyBalanceRowsAndTheirAmountColumns) {
  CGlobalConfigRecord settings;
  CACSumAmounts a;
  a.Clear();
  EXPECT_THROW(a.LoadFrom(settings), std::invalid_argument);
  EXPECT_THROW(a.StoreTo(settings), std::invalid_argument);
  std::unique_ptr<CTableRecord> r = Row("ACSumVendor", 0);
  EXPECT_EQ(BalanceAmount(*r, "CrSum"), 2001);
  EXPECT_EQ(BalanceAmount(*r, "DrBegin1"), 101);
  // A name that is neither a period amount nor a total throws instead of yielding a number.
  EXPECT_THROW(BalanceAmount(*r, "VenCode"), std::invalid_argument);
  EXPECT_THROW(BalanceAmount(*r, "updatetime"), std::invalid_argument);
}

}  // namespace
