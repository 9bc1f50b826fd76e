// Payable lines, one item each.
#pragma once

#include "tables/record.h"

// Lists the columns of a payable line. ReturnFlag is a yes/no column kept as 1 or 0, and the
// amounts come in Orig and Nat pairs.
#define LEDGER_PurPayables_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(PPCode, 20) \
  TEXT(InvCode, 30) \
  BOOL(ReturnFlag) \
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
  DOUBLE(OrigTotal1) \
  DOUBLE(NatTotal1) \
  TEXT(DebitHead, 15) \
  TEXT(TaxHead, 15) \
  TEXT(SignDate, 20) \
  TEXT(ProducerCode, 16) \
  TEXT(updatetime, 20)

// The alternate key has the values at indexes 1 and 2, PPCode and InvCode.
LEDGER_RECORD_CLASS(PurPayables, 1, "PPCode,InvCode")
