// The lines of production orders: an item variant each, with what has been taken into
// stock so far and the labour spent.
#pragma once

#include "tables/record.h"

#define LEDGER_ManuOrders_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(MOCode, 20) \
  TEXT(InvCode, 30) \
  DOUBLE(Qty) \
  DOUBLE(RecvQty) \
  DOUBLE(BadQty) \
  TEXT(ProcessCode, 16) \
  TEXT(SubLabel1, 12) \
  TEXT(SubLabel2, 12) \
  TEXT(SubLabel3, 12) \
  DOUBLE(PlanLaborHour) \
  DOUBLE(PlanLaborCost) \
  DOUBLE(RealLaborHour) \
  DOUBLE(RealLaborCost) \
  TEXT(Memo1, 30) \
  TEXT(Color, 20) \
  TEXT(Strength, 20) \
  TEXT(Sizes, 20) \
  TEXT(AUnit, 30) \
  DOUBLE(AQty) \
  TEXT(FreeA, 50) \
  TEXT(FreeB, 50) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS_POSTED(ManuOrders, 1, "MOCode,InvCode,Color,Strength,Sizes", "RecvQty,BadQty,RealLaborHour,RealLaborCost")
