// Lines of sales receivables. Batch1 is a whole number, Batch2 a text.
#pragma once

#include "tables/record.h"

// The discount and money-sum columns end in 1 here (OrigDiscount1, NatMoneySum1) but not in
// SaleBills, so statements cannot be carried over between the two unchanged.
#define LEDGER_SaleReceivables_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(SRCode, 20) \
  TEXT(InvCode, 30) \
  TEXT(WhCode, 16) \
  BOOL(ReturnFlag) \
  DOUBLE(QuotedPrice) \
  DOUBLE(Qty) \
  DOUBLE(OrigUnitPrice) \
  DOUBLE(OrigTaxUnitPrice) \
  DOUBLE(OrigMoney) \
  DOUBLE(OrigTax) \
  DOUBLE(OrigSum) \
  DOUBLE(OrigDiscount1) \
  DOUBLE(OrigMoneySum1) \
  DOUBLE(NatUnitPrice) \
  DOUBLE(NatTaxUnitPrice) \
  DOUBLE(NatMoney) \
  DOUBLE(NatTax) \
  DOUBLE(NatSum) \
  DOUBLE(NatDiscount1) \
  DOUBLE(NatMoneySum1) \
  TEXT(IncomeSub, 15) \
  TEXT(TaxSub, 15) \
  TEXT(SignDate, 20) \
  TEXT(Memo1, 100) \
  LONG(Batch1) \
  TEXT(Batch2, 20) \
  TEXT(ProducerCode, 16) \
  TEXT(updatetime, 20)

// CreateTableSql puts only IDKey in the primary key, so two lines may share SRCode and InvCode.
LEDGER_RECORD_CLASS(SaleReceivables, 1, "SRCode,InvCode")
