// The results of the employees per year and month; year and month are texts.
#pragma once

#include "tables/record.h"

#define LEDGER_HRResult_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(PersonCode, 16) \
  TEXT(CompCode, 16) \
  TEXT(sYear, 20) \
  TEXT(sMonth, 6) \
  DOUBLE(ScoreA) \
  DOUBLE(ScoreB) \
  DOUBLE(ScoreC) \
  DOUBLE(ScoreD) \
  DOUBLE(ScoreTotal) \
  DOUBLE(Sale) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(HRResult, 4, "")
