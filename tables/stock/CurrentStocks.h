// Stock balance of one variant (colour, strength, size) of an item in a warehouse of a
// company.
#pragma once

#include "tables/record.h"

#define LEDGER_CurrentStocks_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(CompCode, 16) \
  TEXT(WhCode, 16) \
  TEXT(InvCode, 30) \
  TEXT(Color, 20) \
  TEXT(Strength, 20) \
  TEXT(Sizes, 20) \
  DOUBLE(Qty1) \
  DOUBLE(BadQty1) \
  DOUBLE(InitialQty1) \
  TEXT(ProducerCode, 20) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS_POSTED(CurrentStocks, 6, "", "Qty1,BadQty1")
