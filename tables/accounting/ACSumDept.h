// Account balances per year, account, company and department.
#pragma once

#include "tables/accounting/BalanceColumns.h"
#include "tables/record.h"

#define LEDGER_ACSumDept_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(Year, 12) \
  TEXT(AccountCode, 70) \
  TEXT(CompCode, 16) \
  TEXT(DepCode, 34) \
  LEDGER_BALANCE_COLUMNS(TEXT, DOUBLE)

LEDGER_RECORD_CLASS(ACSumDept, 4, "")
