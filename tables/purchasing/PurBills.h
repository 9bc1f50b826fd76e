// Purchase invoice lines. Color carries the PPCode of the payable the line is billed to.
#pragma once

#include "tables/record.h"

// Lists the columns of a purchase invoice line, with its amounts as doubles that SQL statements
// carry with ten decimals and messages with eight.
#define LEDGER_PurBills_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(PBCode, 20) \
  TEXT(InvCode, 30) \
  TEXT(InDate, 20) \
  DOUBLE(Qty) \
  DOUBLE(OrigCost) \
  DOUBLE(OrigMoney) \
  DOUBLE(OrigTaxPrice) \
  DOUBLE(OrigSum) \
  DOUBLE(NatCost) \
  DOUBLE(NatMoney) \
  DOUBLE(NatTaxPrice) \
  DOUBLE(NatSum) \
  DOUBLE(ExMoney) \
  DOUBLE(LostQty) \
  DOUBLE(LostMoney) \
  DOUBLE(NLostQty) \
  DOUBLE(NLostMoney) \
  DOUBLE(OrigTotal) \
  DOUBLE(NatTotal) \
  TEXT(DebitHead, 15) \
  TEXT(TaxHead, 15) \
  TEXT(SignDate, 20) \
  TEXT(Color, 20) \
  TEXT(Strength, 20) \
  TEXT(Sizes, 20) \
  TEXT(ProducerCode, 16) \
  TEXT(updatetime, 20)

// Since Color is part of the alternate key, the same item billed to two payables gives two
// different key values.
LEDGER_RECORD_CLASS(PurBills, 1, "PBCode,InvCode,Color,Strength,Sizes")
