// Batches and storage positions issued from but not used up: one row per stock-in line,
// keyed by that line's IDKey.
#pragma once

#include "tables/record.h"

#define LEDGER_RecordList_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(RICode, 20) \
  TEXT(WhCode, 16) \
  TEXT(InvCode, 30) \
  DOUBLE(Qty) \
  DOUBLE(SumQty) \
  DOUBLE(Price) \
  DOUBLE(PlanUnitCost) \
  DOUBLE(PlanPrice) \
  TEXT(Batch, 20) \
  TEXT(Color, 20) \
  TEXT(Strength, 20) \
  TEXT(Sizes, 20) \
  TEXT(Position, 50) \
  TEXT(PositionOld, 50) \
  TEXT(ValidDate, 20) \
  TEXT(EnterDate, 20) \
  TEXT(CompCode, 16) \
  LONG(Status) \
  TEXT(ProducerCode, 16) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS_POSTED(RecordList, 1, "", "SumQty")
