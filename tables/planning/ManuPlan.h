// The header of a production plan; its lines are the ManuPlans rows of its MPCode.
#pragma once

#include "tables/record.h"

#define LEDGER_ManuPlan_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(MPCode, 20) \
  TEXT(CompCode, 16) \
  TEXT(Period, 12) \
  TEXT(DepCode, 34) \
  TEXT(PlanPerson, 12) \
  TEXT(StartDate, 20) \
  TEXT(EndDate, 20) \
  TEXT(EnterDate, 20) \
  TEXT(ChangeDate, 20) \
  TEXT(Maker, 20) \
  TEXT(Verifer, 20) \
  TEXT(Changer, 20) \
  LONG(Status) \
  TEXT(ReferFlag, 50) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(ManuPlan, 1, "CompCode,Period")
