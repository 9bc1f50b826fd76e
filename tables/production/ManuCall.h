// The headers of production calls.
#pragma once

#include "tables/record.h"

// Lists the columns of a production call header in the order in which rows are inserted and sent,
// so a new column must match the table's order.
#define LEDGER_ManuCall_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(MCCode, 20) \
  TEXT(VouchType, 8) \
  TEXT(ManuType, 8) \
  TEXT(BusType, 20) \
  TEXT(ExtCode, 20) \
  TEXT(MOCode, 20) \
  TEXT(CompCode, 16) \
  TEXT(DepCode, 34) \
  TEXT(Batch, 20) \
  TEXT(Memo, 200) \
  TEXT(EnterDate, 20) \
  TEXT(ChangeDate, 50) \
  TEXT(Maker, 20) \
  TEXT(Verifier, 250) \
  TEXT(Changer, 20) \
  LONG(Status) \
  TEXT(DefineA, 50) \
  TEXT(DefineB, 50) \
  TEXT(updatetime, 20)

// The key is the first column, MCCode.
LEDGER_RECORD_CLASS(ManuCall, 1, "")
