// Lines of point-of-sale posts. Batch1 is a text here, unlike the whole number of the
// invoice and receivable lines.
#pragma once

#include "tables/record.h"

#define LEDGER_SalePosts_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(SPCode, 20) \
  TEXT(InvCode, 30) \
  DOUBLE(Qty) \
  DOUBLE(NatUnitPrice) \
  DOUBLE(NatTaxUnitPrice) \
  DOUBLE(NatMoney) \
  DOUBLE(NatTax) \
  DOUBLE(NatSum) \
  DOUBLE(NatDiscount) \
  TEXT(Batch1, 20) \
  TEXT(Batch2, 20) \
  TEXT(Memo1, 30) \
  DOUBLE(QuotedPrice) \
  DOUBLE(SalePrice) \
  DOUBLE(RefCost) \
  DOUBLE(RefPrice) \
  DOUBLE(LeastPrice) \
  TEXT(Color, 20) \
  TEXT(Strength, 20) \
  TEXT(Sizes, 20) \
  TEXT(Position, 50) \
  TEXT(ValidDate, 20) \
  BOOL(GiftFlag) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(SalePosts, 1, "")
