// Lines of sales rebate documents. Their alternate key is not unique: a read by it answers
// the first matching row.
#pragma once

#include "tables/record.h"

#define LEDGER_RebateSales_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(RSCode, 20) \
  TEXT(InvCode, 30) \
  DOUBLE(Qty) \
  DOUBLE(CostUnit) \
  DOUBLE(CostSum) \
  DOUBLE(CostTotal) \
  DOUBLE(TaxRate) \
  DOUBLE(TaxSum) \
  DOUBLE(DiscountRate) \
  DOUBLE(DiscountSum) \
  DOUBLE(RebateUnit) \
  DOUBLE(RebateSum) \
  DOUBLE(LostQty) \
  TEXT(Color, 20) \
  TEXT(Strength, 20) \
  TEXT(Sizes, 20) \
  TEXT(AUnit, 30) \
  DOUBLE(AQty) \
  TEXT(Memo, 100) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(RebateSales, 1, "RSCode,InvCode,Color,Strength,Sizes")
