// Headers of sales receivables, with the amounts due (SRTotal), received (SRSum), invoiced
// (SRBill) and granted off (SRDiscount); their lines are the SaleReceivables rows of the same SRCode.
#pragma once

#include "tables/record.h"

#define LEDGER_SaleReceivable_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(SRCode, 20) \
  TEXT(VouchType, 8) \
  TEXT(BusType, 20) \
  TEXT(SaleType, 8) \
  TEXT(ExtCode, 20) \
  TEXT(CompCode, 16) \
  TEXT(DepCode, 34) \
  TEXT(PersonCode, 16) \
  DOUBLE(SRTotal) \
  DOUBLE(SRSum) \
  DOUBLE(SRBill) \
  DOUBLE(SRDiscount) \
  TEXT(SOCode, 20) \
  TEXT(SDCode, 20) \
  TEXT(CusCode, 34) \
  TEXT(CusAddress, 200) \
  TEXT(CusPhone, 40) \
  TEXT(CusBank, 70) \
  TEXT(CusAccount, 70) \
  TEXT(PayCode, 16) \
  TEXT(ExchName, 8) \
  DOUBLE(ExchRate) \
  DOUBLE(TaxRate) \
  TEXT(EnterDate, 20) \
  TEXT(ChangeDate, 50) \
  TEXT(PayDate, 20) \
  TEXT(Maker, 20) \
  TEXT(Verifier, 250) \
  TEXT(Changer, 20) \
  LONG(Status) \
  TEXT(ItemClass, 2) \
  TEXT(ItemCode, 16) \
  TEXT(HeadCode, 16) \
  TEXT(Memo, 100) \
  TEXT(DocCode, 20) \
  TEXT(EarnDate, 20) \
  TEXT(ReferFlag, 50) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS_POSTED(SaleReceivable, 1, "", "SRBill,SRSum,Status")
