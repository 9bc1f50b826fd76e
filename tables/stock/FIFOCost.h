// FIFO cost layers: what one stock-in line brought into its warehouse and is not yet
// issued, with the line's unit cost, keyed by that line's IDKey; used oldest first.
#pragma once

#include "tables/record.h"

#define LEDGER_FIFOCost_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(RICode, 20) \
  TEXT(CompCode, 16) \
  TEXT(WhCode, 16) \
  TEXT(InvCode, 30) \
  TEXT(EnterTime, 20) \
  DOUBLE(Qty) \
  DOUBLE(Cost) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS_POSTED(FIFOCost, 1, "", "Qty")
