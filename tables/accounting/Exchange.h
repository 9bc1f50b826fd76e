// The exchange rates of each company: two currencies and the rate between them.
#pragma once

#include "tables/record.h"

#define LEDGER_Exchange_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(FCurrency, 3) \
  TEXT(CompCode, 16) \
  TEXT(FName, 20) \
  TEXT(LCurrency, 3) \
  TEXT(LName, 20) \
  DOUBLE(Exchange) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(Exchange, 2, "CompCode,FName")
