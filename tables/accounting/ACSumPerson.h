// Account balances per year, account, company and person.
#pragma once

#include "tables/accounting/BalanceColumns.h"
#include "tables/record.h"

#define LEDGER_ACSumPerson_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(Year, 12) \
  TEXT(AccountCode, 70) \
  TEXT(CompCode, 16) \
  TEXT(PersonCode, 16) \
  LEDGER_BALANCE_COLUMNS(TEXT, DOUBLE)

LEDGER_RECORD_CLASS(ACSumPerson, 4, "")
