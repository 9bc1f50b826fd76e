// Units of each item with their quantities.
#pragma once

#include "tables/record.h"

#define LEDGER_InventoryUnit_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(InvCode, 30) \
  TEXT(CompCode, 16) \
  TEXT(Unit, 20) \
  DOUBLE(Qty) \
  TEXT(Memo, 200) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(InventoryUnit, 3, "")
