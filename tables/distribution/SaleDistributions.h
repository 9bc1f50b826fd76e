// Lines of sales distribution documents, keyed by a line key the client gives.
#pragma once

#include "tables/record.h"

#define LEDGER_SaleDistributions_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(SDCode, 20) \
  TEXT(WhCode, 16) \
  TEXT(InvCode, 30) \
  TEXT(ExtInvCode, 30) \
  DOUBLE(QuotedPrice) \
  DOUBLE(Qty) \
  TEXT(RIKey, 20) \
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
  TEXT(CusCode1, 34) \
  TEXT(CusCode2, 34) \
  TEXT(CusCode3, 34) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(SaleDistributions, 1, "")
