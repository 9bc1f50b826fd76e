// Lines of sales dispatch notes: one item variant from one warehouse each, priced in the
// note's currency (Orig) and the national one (Nat).
#pragma once

#include "tables/record.h"

#define LEDGER_SaleDispatchs_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(SDCode, 20) \
  TEXT(WhCode, 16) \
  TEXT(InvCode, 30) \
  TEXT(ExtInvCode, 30) \
  DOUBLE(QuotedPrice) \
  DOUBLE(Qty) \
  TEXT(RIKey, 20) \
  DOUBLE(BadQty) \
  DOUBLE(LostQty) \
  DOUBLE(OrigUnitPrice) \
  DOUBLE(OrigTaxUnitPrice) \
  DOUBLE(OrigMoney) \
  DOUBLE(OrigTax) \
  DOUBLE(OrigSum) \
  DOUBLE(OrigDiscount) \
  DOUBLE(NatUnitPrice) \
  DOUBLE(NatTaxUnitPrice) \
  DOUBLE(NatMoney) \
  DOUBLE(NatTax) \
  DOUBLE(NatSum) \
  DOUBLE(NatDiscount) \
  TEXT(Batch1, 20) \
  TEXT(Batch2, 20) \
  TEXT(Memo1, 30) \
  DOUBLE(SalePrice) \
  DOUBLE(RefCost) \
  DOUBLE(RefPrice) \
  DOUBLE(LeastPrice) \
  TEXT(Color, 20) \
  TEXT(Strength, 20) \
  TEXT(Sizes, 20) \
  TEXT(AUnit, 30) \
  DOUBLE(AQty) \
  TEXT(Position, 50) \
  TEXT(ValidDate, 20) \
  BOOL(GiftFlag) \
  TEXT(ProducerCode, 16) \
  TEXT(FreeA, 50) \
  TEXT(FreeB, 50) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(SaleDispatchs, 1, "SDCode,WhCode,InvCode,Color,Strength,Sizes")
