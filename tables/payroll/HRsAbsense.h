// The absences of the employees, one row per employee, company and day.
#pragma once

#include "tables/record.h"

#define LEDGER_HRsAbsense_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(PersonCode, 16) \
  TEXT(CompCode, 16) \
  TEXT(sDate, 10) \
  TEXT(sType, 20) \
  TEXT(sTurn, 20) \
  TEXT(sStart, 20) \
  TEXT(sEnd, 20) \
  DOUBLE(sHours) \
  DOUBLE(sMoney) \
  TEXT(sRemark, 250) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(HRsAbsense, 3, "")
