// Headers of sales plans; the lines are in SalePlans.
#pragma once

#include "tables/record.h"

#define LEDGER_SalePlan_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(SPCode, 20) \
  TEXT(Period, 20) \
  TEXT(CompCode, 16) \
  TEXT(DepCode, 34) \
  TEXT(PersonCode, 16) \
  DOUBLE(Apportion) \
  DOUBLE(Money) \
  DOUBLE(Ration) \
  DOUBLE(Amount) \
  TEXT(StartDate, 20) \
  TEXT(EndDate, 20) \
  TEXT(EnterDate, 20) \
  TEXT(ChangeDate, 20) \
  TEXT(Maker, 20) \
  TEXT(Verifer, 20) \
  TEXT(Changer, 20) \
  LONG(Status) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(SalePlan, 1, "")
