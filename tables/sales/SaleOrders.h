// Lines of sales orders: one item variant each, with what has been dispatched against it
// and placed on purchase orders for it.
#pragma once

#include "tables/record.h"

#define LEDGER_SaleOrders_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(SOCode, 20) \
  TEXT(InvCode, 30) \
  TEXT(ExtInvCode, 30) \
  DOUBLE(QuotedPrice) \
  DOUBLE(Qty) \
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
  DOUBLE(DispQty) \
  DOUBLE(DispMoney) \
  DOUBLE(PurOrderQty) \
  DOUBLE(OrigTotal) \
  DOUBLE(NatTotal) \
  TEXT(Memo1, 30) \
  TEXT(Color, 20) \
  TEXT(Strength, 20) \
  TEXT(Sizes, 20) \
  TEXT(AUnit, 30) \
  DOUBLE(AQty) \
  BOOL(GiftFlag) \
  TEXT(ProducerCode, 16) \
  TEXT(FreeA, 50) \
  TEXT(FreeB, 50) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS_POSTED(SaleOrders, 1, "SOCode,InvCode,Color,Strength,Sizes", "DispQty,DispMoney,PurOrderQty")
