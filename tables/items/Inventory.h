// The item master of each company.
#pragma once

#include "tables/record.h"

#define LEDGER_Inventory_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(InvCode, 30) \
  TEXT(CompCode, 16) \
  TEXT(InvName, 60) \
  TEXT(InvCCode, 16) \
  TEXT(InvCusCode, 34) \
  TEXT(InvVenCode, 34) \
  TEXT(Label, 50) \
  TEXT(Model, 30) \
  TEXT(MUnit, 8) \
  TEXT(AUnit, 8) \
  TEXT(BUnit, 8) \
  DOUBLE(MQty) \
  DOUBLE(AQty) \
  DOUBLE(BQty) \
  DOUBLE(Weight) \
  DOUBLE(Volume) \
  TEXT(ReplaceItem, 20) \
  BOOL(Sale) \
  BOOL(Purchase) \
  BOOL(Self) \
  BOOL(Comsume) \
  BOOL(Producing) \
  BOOL(Service) \
  BOOL(Accessary) \
  LONG(LevelNum) \
  LONG(Status) \
  TEXT(Memo, 250) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(Inventory, 2, "InvName,CompCode")
