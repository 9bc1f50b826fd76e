// The earlier employments of the employees, one row per period.
#pragma once

#include "tables/personnel/PersonnelColumns.h"
#include "tables/record.h"

#define LEDGER_HRWorkExp_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  LEDGER_EMPLOYEE_ROW_HEAD(TEXT) \
  TEXT(sBeginDate, 10) \
  TEXT(sEndDate, 10) \
  TEXT(sWorkCorp, 50) \
  TEXT(sTitle, 20) \
  TEXT(sDept, 30) \
  TEXT(sRank, 20) \
  TEXT(sMemo, 250) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(HRWorkExp, 1, "")
