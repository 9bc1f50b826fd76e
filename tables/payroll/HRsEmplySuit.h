// The salary suite and grade of each employee of a company.
#pragma once

#include "tables/record.h"

#define LEDGER_HRsEmplySuit_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(PersonCode, 16) \
  TEXT(CompCode, 16) \
  LONG(sSuitNo) \
  DOUBLE(sSalaryDegree) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(HRsEmplySuit, 2, "")
