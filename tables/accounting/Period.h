// The accounting periods of each company, by number and kind of period.
#pragma once

#include "tables/record.h"

#define LEDGER_Period_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(Period, 12) \
  TEXT(PeriodType, 8) \
  TEXT(CompCode, 16) \
  TEXT(StartDate, 20) \
  TEXT(EndDate, 20) \
  TEXT(EnterDate, 20) \
  TEXT(ChangeDate, 50) \
  TEXT(Maker, 20) \
  TEXT(Verifier, 60) \
  TEXT(Changer, 20) \
  TEXT(Text, 50) \
  LONG(Status) \
  LONG(SecondStatus) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(Period, 3, "")
