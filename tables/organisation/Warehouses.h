// Storage positions of the warehouses.
#pragma once

#include "tables/record.h"

#define LEDGER_Warehouses_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(WhCode, 16) \
  TEXT(CompCode, 16) \
  TEXT(Position, 50) \
  TEXT(Memo1, 20) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(Warehouses, 3, "")
