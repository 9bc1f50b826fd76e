// Purchase arrival lines: one item in one colour, strength and size into one warehouse.
#pragma once

#include "tables/record.h"

// Lists the columns of a purchase arrival line. Unit price, money, tax, sum and discount each
// stand twice, as an Orig and a Nat column, and nothing in the record layer derives one from the
// other, so both must be filled.
#define LEDGER_PurArrivals_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(PACode, 20) \
  TEXT(WhCode, 16) \
  TEXT(InvCode, 30) \
  TEXT(ExtInvCode, 30) \
  DOUBLE(BadQty) \
  DOUBLE(RecvQty) \
  DOUBLE(UnitCost) \
  DOUBLE(Price) \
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
  DOUBLE(ExchPrice) \
  TEXT(Memo1, 30) \
  TEXT(Batch, 20) \
  TEXT(RIKey, 20) \
  TEXT(Color, 20) \
  TEXT(Strength, 20) \
  TEXT(Sizes, 20) \
  TEXT(AUnit, 30) \
  DOUBLE(AQty) \
  TEXT(Position, 50) \
  TEXT(ValidDate, 20) \
  TEXT(ProducerCode, 16) \
  TEXT(FreeA, 50) \
  TEXT(FreeB, 50) \
  TEXT(updatetime, 20)

// The alternate key leaves out WhCode, so the warehouse does not tell two lines apart there.
LEDGER_RECORD_CLASS(PurArrivals, 1, "PACode,InvCode,Color,Strength,Sizes")
