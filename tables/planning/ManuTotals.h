// A line of a production cost total (ManuTotal).
#pragma once

#include "tables/record.h"

// Lists the columns of a cost total line, with the key column IDKey in front because a key is
// counted from the first column.
#define LEDGER_ManuTotals_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(MTCode, 20) \
  TEXT(WhCode1, 16) \
  TEXT(InvCode1, 30) \
  DOUBLE(Qty1) \
  DOUBLE(UnitCost) \
  DOUBLE(Price) \
  TEXT(Batch1, 20) \
  TEXT(Color, 20) \
  TEXT(Strength, 20) \
  TEXT(Sizes, 20) \
  TEXT(AUnit, 30) \
  DOUBLE(AQty) \
  TEXT(Position, 50) \
  TEXT(ValidDate, 20) \
  TEXT(FreeA, 50) \
  TEXT(FreeB, 50) \
  TEXT(updatetime, 20)

// The alternate key joins the document, the item and its variant.
LEDGER_RECORD_CLASS(ManuTotals, 1, "MTCode,InvCode1,Color,Strength,Sizes")
