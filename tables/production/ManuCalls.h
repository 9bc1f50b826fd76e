// The lines of production calls: an item, process, procedure and person each, with
// quantities, costs and labour hours.
#pragma once

#include "tables/record.h"

#define LEDGER_ManuCalls_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(MCCode, 20) \
  TEXT(InvCode, 30) \
  TEXT(ProcessCode, 16) \
  TEXT(ProcedureCode, 16) \
  TEXT(PersonCode, 16) \
  TEXT(StartDate, 20) \
  TEXT(FinishDate, 20) \
  DOUBLE(PlanQty) \
  DOUBLE(Qty) \
  DOUBLE(BadQty) \
  DOUBLE(UnitCost) \
  DOUBLE(TotalCost) \
  DOUBLE(OtherCost) \
  DOUBLE(LaborHour) \
  TEXT(Batch1, 20) \
  TEXT(Memo1, 200) \
  TEXT(Color, 20) \
  TEXT(Strength, 20) \
  TEXT(Sizes, 20) \
  TEXT(Position, 50) \
  TEXT(ValidDate, 20) \
  TEXT(FreeA, 50) \
  TEXT(FreeB, 50) \
  DOUBLE(FreeC) \
  DOUBLE(FreeD) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(ManuCalls, 1, "")
