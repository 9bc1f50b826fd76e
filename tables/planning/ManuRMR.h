// The header of the second kind of material-requirement document; its lines are the
// ManuRMRs rows of its MRCode.
#pragma once

#include "tables/record.h"

#define LEDGER_ManuRMR_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(MRCode, 20) \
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

LEDGER_RECORD_CLASS(ManuRMR, 1, "CompCode,Period")
