// Account balances per year, account, company, check item and department (the
// check item comes first in the key).
#pragma once

#include "tables/accounting/BalanceColumns.h"
#include "tables/record.h"

#define LEDGER_ACSumDeptCheck_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(Year, 12) \
  TEXT(AccountCode, 70) \
  TEXT(CompCode, 16) \
  TEXT(CheckCode, 34) \
  TEXT(DepCode, 34) \
  LEDGER_BALANCE_COLUMNS(TEXT, DOUBLE)

LEDGER_RECORD_CLASS(ACSumDeptCheck, 5, "")
