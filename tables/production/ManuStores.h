// The lines of production stores: an item variant each, with the good and the bad
// quantity taken in and the labour spent.
#pragma once

#include "tables/record.h"

#define LEDGER_ManuStores_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(MSCode, 20) \
  TEXT(WhCode, 16) \
  TEXT(InvCode, 30) \
  DOUBLE(Qty) \
  DOUBLE(BadQty) \
  DOUBLE(UnitCost) \
  DOUBLE(Price) \
  DOUBLE(LaborHour) \
  DOUBLE(LaborCost) \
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

LEDGER_RECORD_CLASS(ManuStores, 1, "MSCode,InvCode,Color,Strength,Sizes")
