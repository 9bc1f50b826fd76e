// Lines of the overstock vouchers: an item with a quantity, a price and its producer.
#pragma once

#include "tables/record.h"

#define LEDGER_OverStockVouchs_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(OSVCode, 20) \
  TEXT(InvCode, 30) \
  DOUBLE(Qty) \
  DOUBLE(Price) \
  TEXT(ProducerCode, 16) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(OverStockVouchs, 1, "")
