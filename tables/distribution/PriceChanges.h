// Lines of price-change sheets: an item's new prices, under the price names of InventoryProp.
#pragma once

#include "tables/record.h"

#define LEDGER_PriceChanges_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(PCCode, 20) \
  TEXT(InvCode, 30) \
  DOUBLE(SalePrice1) \
  DOUBLE(SalePrice2) \
  DOUBLE(SalePrice3) \
  DOUBLE(SalePrice4) \
  DOUBLE(SalePrice5) \
  DOUBLE(SalePrice) \
  DOUBLE(RefCost) \
  DOUBLE(RefPrice) \
  DOUBLE(LeastPrice) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(PriceChanges, 1, "")
