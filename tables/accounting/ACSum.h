// Account balances per year, account and company.
#pragma once

#include "tables/accounting/BalanceColumns.h"
#include "tables/record.h"

#define LEDGER_ACSum_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(Year, 12) \
  TEXT(AccountCode, 70) \
  TEXT(CompCode, 16) \
  LEDGER_BALANCE_COLUMNS(TEXT, DOUBLE)

LEDGER_RECORD_CLASS(ACSum, 3, "")
