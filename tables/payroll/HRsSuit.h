// The salary suites of each company, numbered by a whole number.
#pragma once

#include "tables/record.h"

#define LEDGER_HRsSuit_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(CompCode, 16) \
  LONG(sSuitNo) \
  TEXT(sSuitName, 50) \
  LONG(sflag) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(HRsSuit, 2, "CompCode,sSuitName")
