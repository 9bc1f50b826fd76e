// The time-rate pay of the employees, one row per time sheet.
#pragma once

#include "tables/record.h"

#define LEDGER_HRsTimeSalary_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(sNo, 20) \
  TEXT(sDate, 10) \
  TEXT(PersonCode, 16) \
  TEXT(CompCode, 16) \
  TEXT(sWorkType, 20) \
  TEXT(sUnit, 20) \
  DOUBLE(sPrice) \
  DOUBLE(sTime) \
  DOUBLE(sTimeSalary) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(HRsTimeSalary, 1, "")
