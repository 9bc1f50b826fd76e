// A line of a material document (Material): an item with its variant, quantities and costs.
#pragma once

#include "tables/record.h"

#define LEDGER_Materials_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(MatCode, 20) \
  TEXT(WhCode, 16) \
  TEXT(InvCode, 30) \
  DOUBLE(Qty) \
  DOUBLE(ReturnQty) \
  TEXT(RIKey, 20) \
  DOUBLE(UnitCost) \
  DOUBLE(Price) \
  TEXT(ValidDate, 20) \
  TEXT(Batch, 20) \
  TEXT(VenCode, 34) \
  TEXT(ManuInvCode, 30) \
  TEXT(Color, 20) \
  TEXT(Strength, 20) \
  TEXT(Sizes, 20) \
  TEXT(AUnit, 30) \
  DOUBLE(AQty) \
  TEXT(Position, 50) \
  TEXT(ProducerCode, 20) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(Materials, 1, "")
