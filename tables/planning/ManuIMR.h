// The header of a material-requirement document; its lines are the ManuIMRs rows of its MICode.
#pragma once

#include "tables/record.h"

#define LEDGER_ManuIMR_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(MICode, 20) \
  TEXT(CompCode, 16) \
  TEXT(Period, 12) \
  TEXT(DepCode, 34) \
  TEXT(EnterDate, 20) \
  TEXT(ChangeDate, 20) \
  TEXT(Maker, 20) \
  TEXT(Verifer, 20) \
  TEXT(Changer, 20) \
  LONG(Status) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(ManuIMR, 1, "CompCode,Period")
