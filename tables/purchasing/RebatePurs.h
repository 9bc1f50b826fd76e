// Purchase rebate lines: one item in one colour, strength and size.
#pragma once

#include "tables/record.h"

// Lists the columns of a purchase rebate line; its rates and sums are stored as given, since the
// record layer calculates none of them.
#define LEDGER_RebatePurs_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(RPCode, 20) \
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

// Key values come out in the order named here, document first, then item and variant.
LEDGER_RECORD_CLASS(RebatePurs, 1, "RPCode,InvCode,Color,Strength,Sizes")
