// Stock-in lines: one item received into a warehouse in one variant. The alternate key is
// not unique: a read by it answers the first line found.
#pragma once

#include "tables/record.h"

#define LEDGER_RecordIns_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(RICode, 20) \
  TEXT(WhCode, 16) \
  TEXT(InvCode, 30) \
  DOUBLE(Qty) \
  DOUBLE(BadQty) \
  DOUBLE(UnitCost) \
  DOUBLE(Price) \
  DOUBLE(PlanUnitCost) \
  DOUBLE(PlanPrice) \
  LONG(Flag) \
  DOUBLE(Tax) \
  TEXT(ValidDate, 20) \
  TEXT(SetlDate, 20) \
  TEXT(Batch1, 20) \
  LONG(Status1) \
  TEXT(ROKey, 20) \
  DOUBLE(SumQty) \
  TEXT(Color, 20) \
  TEXT(Strength, 20) \
  TEXT(Sizes, 20) \
  TEXT(Position, 50) \
  TEXT(ProducerCode, 16) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS_POSTED(RecordIns, 1, "RICode,WhCode,InvCode,Color,Strength,Sizes", "SumQty")
