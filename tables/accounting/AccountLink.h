// Account links of each company: an account code and name, keyed like the chart of
// accounts.
#pragma once

#include "tables/record.h"

#define LEDGER_AccountLink_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(AccountCode, 70) \
  TEXT(CompCode, 16) \
  TEXT(AccountName, 70) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(AccountLink, 2, "CompCode,AccountName")
