// Headers of sales rebate documents; their lines are the RebateSales rows of the same RSCode.
#pragma once

#include "tables/record.h"

#define LEDGER_RebateSale_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(RSCode, 20) \
  TEXT(VouchType, 8) \
  TEXT(BusType, 20) \
  TEXT(SaleType, 8) \
  TEXT(ExtCode, 20) \
  TEXT(CusCode, 34) \
  TEXT(CompCode, 16) \
  TEXT(DepCode, 34) \
  TEXT(PersonCode, 16) \
  TEXT(PayCode, 16) \
  DOUBLE(TaxRateTop) \
  DOUBLE(RebateRateTop) \
  TEXT(MemoTop, 100) \
  TEXT(SOCode, 20) \
  TEXT(SDCode, 20) \
  TEXT(EnterDate, 20) \
  TEXT(ChangeDate, 50) \
  TEXT(Maker, 20) \
  TEXT(Verifier, 250) \
  TEXT(Changer, 20) \
  LONG(Status) \
  DOUBLE(RSTotal) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(RebateSale, 1, "")
