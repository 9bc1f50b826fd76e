// Purchase order lines: one item in one colour, strength and size, with the quantity
// received and invoiced so far.
#pragma once

#include "tables/record.h"

#define LEDGER_PurOrders_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(POCode, 20) \
  TEXT(InvCode, 30) \
  TEXT(ExtInvCode, 30) \
  DOUBLE(QuotedPrice) \
  DOUBLE(Qty) \
  DOUBLE(OrigUnitPrice) \
  DOUBLE(OrigMoney) \
  DOUBLE(OrigTax) \
  DOUBLE(OrigSum) \
  DOUBLE(OrigDiscount) \
  DOUBLE(NatUnitPrice) \
  DOUBLE(NatMoney) \
  DOUBLE(NatTax) \
  DOUBLE(NatSum) \
  DOUBLE(NatDiscount) \
  DOUBLE(RecvQty) \
  DOUBLE(RecvMoney) \
  DOUBLE(InvoQty) \
  DOUBLE(OrigTotal) \
  DOUBLE(NatTotal) \
  TEXT(Memo1, 30) \
  TEXT(Color, 20) \
  TEXT(Strength, 20) \
  TEXT(Sizes, 20) \
  TEXT(AUnit, 30) \
  DOUBLE(AQty) \
  TEXT(ProducerCode, 16) \
  TEXT(FreeA, 50) \
  TEXT(FreeB, 50) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS_POSTED(PurOrders, 1, "POCode,InvCode,Color,Strength,Sizes", "RecvQty,RecvMoney")
