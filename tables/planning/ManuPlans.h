// A line of a production plan: an item and its planned quantity.
#pragma once

#include "tables/record.h"

#define LEDGER_ManuPlans_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(MPCode, 20) \
  TEXT(InvCode, 30) \
  TEXT(ProjectCode, 16) \
  TEXT(Unit, 8) \
  DOUBLE(Qty) \
  TEXT(StartDate1, 20) \
  TEXT(FinishDate, 20) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(ManuPlans, 1, "MPCode,InvCode")
