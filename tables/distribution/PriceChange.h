// Headers of price-change sheets; the new prices are in PriceChanges.
#pragma once

#include "tables/record.h"

#define LEDGER_PriceChange_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(PCCode, 20) \
  TEXT(CompCode, 16) \
  TEXT(EnterDate, 20) \
  TEXT(Maker, 20) \
  TEXT(Verifier, 250) \
  TEXT(Changer, 20) \
  LONG(Status) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(PriceChange, 1, "")
