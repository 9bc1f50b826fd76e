// The salary of each employee per pay date: twenty pairs of an item name and its amount.
#pragma once

#include "tables/record.h"

// Salary item n (1 to 20): its name, then its amount.
#define LEDGER_HRsSalaryDetail_ITEM(TEXT, DOUBLE, n) TEXT(sItemName##n, 50) DOUBLE(sItemValue##n)

#define LEDGER_HRsSalaryDetail_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(PersonCode, 16) \
  TEXT(CompCode, 16) \
  TEXT(sDate, 10) \
  LONG(sBatchNo) \
  LONG(sSuitNo) \
  DOUBLE(sTotal) \
  LEDGER_HRsSalaryDetail_ITEM(TEXT, DOUBLE, 1) \
  LEDGER_HRsSalaryDetail_ITEM(TEXT, DOUBLE, 2) \
  LEDGER_HRsSalaryDetail_ITEM(TEXT, DOUBLE, 3) \
  LEDGER_HRsSalaryDetail_ITEM(TEXT, DOUBLE, 4) \
  LEDGER_HRsSalaryDetail_ITEM(TEXT, DOUBLE, 5) \
  LEDGER_HRsSalaryDetail_ITEM(TEXT, DOUBLE, 6) \
  LEDGER_HRsSalaryDetail_ITEM(TEXT, DOUBLE, 7) \
  LEDGER_HRsSalaryDetail_ITEM(TEXT, DOUBLE, 8) \
  LEDGER_HRsSalaryDetail_ITEM(TEXT, DOUBLE, 9) \
  LEDGER_HRsSalaryDetail_ITEM(TEXT, DOUBLE, 10) \
  LEDGER_HRsSalaryDetail_ITEM(TEXT, DOUBLE, 11) \
  LEDGER_HRsSalaryDetail_ITEM(TEXT, DOUBLE, 12) \
  LEDGER_HRsSalaryDetail_ITEM(TEXT, DOUBLE, 13) \
  LEDGER_HRsSalaryDetail_ITEM(TEXT, DOUBLE, 14) \
  LEDGER_HRsSalaryDetail_ITEM(TEXT, DOUBLE, 15) \
  LEDGER_HRsSalaryDetail_ITEM(TEXT, DOUBLE, 16) \
  LEDGER_HRsSalaryDetail_ITEM(TEXT, DOUBLE, 17) \
  LEDGER_HRsSalaryDetail_ITEM(TEXT, DOUBLE, 18) \
  LEDGER_HRsSalaryDetail_ITEM(TEXT, DOUBLE, 19) \
  LEDGER_HRsSalaryDetail_ITEM(TEXT, DOUBLE, 20) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(HRsSalaryDetail, 3, "")
