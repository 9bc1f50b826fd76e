// A quantity per level and item, kept by the planning clients.
#pragma once

#include "tables/record.h"

#define LEDGER_ManuCompute_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  LONG(Levela) \
  TEXT(InvCode, 30) \
  DOUBLE(Qty) \
  TEXT(EnterDate, 20) \
  TEXT(CompCode, 16) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(ManuCompute, 2, "")
