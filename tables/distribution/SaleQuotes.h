// Lines of sales quotes, keyed by a line key the client gives; read also by quote, item
// and variant.
#pragma once

#include "tables/record.h"

#define LEDGER_SaleQuotes_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(SQCode, 20) \
  TEXT(InvCode, 30) \
  DOUBLE(Qty) \
  DOUBLE(AQty) \
  DOUBLE(Cost) \
  DOUBLE(Price) \
  DOUBLE(Tax) \
  DOUBLE(ExchPrice) \
  DOUBLE(DisRate) \
  DOUBLE(Discount) \
  TEXT(Color, 20) \
  TEXT(Strength, 20) \
  TEXT(Sizes, 20) \
  TEXT(ProducerCode, 16) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(SaleQuotes, 1, "SQCode,InvCode,Color,Strength,Sizes")
