// Lines of sales invoices. Batch2 names the receivable (SRCode) that the line bills; Batch1
// is a whole number here, not a text.
#pragma once

#include "tables/record.h"

#define LEDGER_SaleBills_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(SBCode, 20) \
  TEXT(WhCode, 16) \
  TEXT(InvCode, 30) \
  DOUBLE(QuotedPrice) \
  DOUBLE(Qty) \
  DOUBLE(OrigUnitPrice) \
  DOUBLE(OrigTaxUnitPrice) \
  DOUBLE(OrigMoney) \
  DOUBLE(OrigTax) \
  DOUBLE(OrigSum) \
  DOUBLE(OrigDiscount) \
  DOUBLE(OrigMoneySum) \
  DOUBLE(NatUnitPrice) \
  DOUBLE(NatTaxUnitPrice) \
  DOUBLE(NatMoney) \
  DOUBLE(NatTax) \
  DOUBLE(NatSum) \
  DOUBLE(NatDiscount) \
  DOUBLE(NatMoneySum) \
  TEXT(IncomeSub, 15) \
  TEXT(TaxSub, 15) \
  TEXT(SignDate, 20) \
  TEXT(Memo1, 100) \
  LONG(Batch1) \
  TEXT(Batch2, 20) \
  TEXT(Color, 20) \
  TEXT(Strength, 20) \
  TEXT(Sizes, 20) \
  TEXT(ProducerCode, 16) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(SaleBills, 1, "SBCode,WhCode,InvCode,Color,Strength,Sizes")
