// Month-end stock snapshot: opening, received, issued and closing quantity and value per
// month, warehouse and item (no company column).
#pragma once

#include "tables/record.h"

#define LEDGER_CurrentStockMonth_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(Month, 16) \
  TEXT(WhCode, 16) \
  TEXT(InvCode, 30) \
  DOUBLE(InitialQty) \
  DOUBLE(InitialMoney) \
  DOUBLE(InQty) \
  DOUBLE(InMoney) \
  DOUBLE(OutQty) \
  DOUBLE(OutMoney) \
  DOUBLE(EndQty) \
  DOUBLE(EndMoney) \
  DOUBLE(OtherQty) \
  DOUBLE(OtherMoney) \
  TEXT(Maker, 20) \
  TEXT(Verifer, 20) \
  TEXT(Changer, 20) \
  LONG(Status) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(CurrentStockMonth, 3, "")
