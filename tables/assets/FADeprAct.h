// The depreciation runs, one per period and company.
#pragma once

#include "tables/record.h"

#define LEDGER_FADeprAct_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(Period, 12) \
  TEXT(CompCode, 16) \
  TEXT(DeprDate, 20) \
  TEXT(UserID, 20) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(FADeprAct, 2, "")
