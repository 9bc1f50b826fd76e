// Trade codes of each company.
#pragma once

#include "tables/record.h"

#define LEDGER_TradeCode_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(TradeCode, 16) \
  TEXT(CompCode, 16) \
  TEXT(TradeName, 20) \
  TEXT(Memo, 100) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(TradeCode, 2, "TradeName,CompCode")
