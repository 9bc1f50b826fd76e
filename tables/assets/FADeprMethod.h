// The depreciation methods of each company, sent to the clients after login.
#pragma once

#include "tables/record.h"

#define LEDGER_FADeprMethod_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(DeprCode, 16) \
  TEXT(CompCode, 16) \
  TEXT(DeprName, 40) \
  LONG(Grade) \
  BOOL(EndFlag) \
  TEXT(Memo, 100) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(FADeprMethod, 2, "")
