// The headers of production orders.
#pragma once

#include "tables/record.h"

// Lists the columns of a production order header; each text length is a limit in bytes, so MOCode
// may hold 20 bytes and fails the length check at 21.
#define LEDGER_ManuOrder_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(MOCode, 20) \
  TEXT(ManuType, 8) \
  TEXT(BusType, 20) \
  TEXT(ExtCode, 20) \
  TEXT(DepCode, 34) \
  TEXT(PersonCode, 16) \
  TEXT(Memo, 100) \
  TEXT(Period, 8) \
  TEXT(EnterDate, 50) \
  TEXT(ChangeDate, 50) \
  TEXT(StartDate, 20) \
  TEXT(FinishDate, 20) \
  TEXT(Maker, 20) \
  TEXT(Verifier, 250) \
  TEXT(Changer, 20) \
  LONG(Status) \
  TEXT(DefineA, 50) \
  TEXT(DefineB, 50) \
  TEXT(CompCode, 16) \
  TEXT(ReferFlag, 50) \
  TEXT(updatetime, 20)

// With the empty list, AltKeyValues returns no values.
LEDGER_RECORD_CLASS(ManuOrder, 1, "")
