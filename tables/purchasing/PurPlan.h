// Purchase plan headers: a company's plan for a period; its lines are the PurPlans rows
// of the same PPCode.
#pragma once

#include "tables/record.h"

#define LEDGER_PurPlan_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(PPCode, 20) \
  TEXT(Period, 12) \
  TEXT(CompCode, 16) \
  TEXT(DepCode, 34) \
  TEXT(StartDate, 20) \
  TEXT(EndDate, 20) \
  TEXT(EnterDate, 20) \
  TEXT(ChangeDate, 20) \
  TEXT(Maker, 20) \
  TEXT(Verifier, 250) \
  TEXT(Changer, 20) \
  TEXT(ReferFlag, 50) \
  LONG(Status) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(PurPlan, 1, "CompCode,Period")
