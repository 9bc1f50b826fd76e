// Headers of point-of-sale posts; their lines are the SalePosts rows of the same SPCode.
#pragma once

#include "tables/record.h"

#define LEDGER_SalePost_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(SPCode, 20) \
  TEXT(MachineID, 10) \
  TEXT(SuitID, 10) \
  TEXT(CheckoutID, 12) \
  TEXT(CompCode, 16) \
  TEXT(WhCode, 16) \
  TEXT(CusCode, 34) \
  TEXT(Address, 200) \
  TEXT(Phone, 40) \
  TEXT(PayCode, 16) \
  TEXT(DepCode, 34) \
  TEXT(ExchName, 8) \
  DOUBLE(ExchRate) \
  DOUBLE(TaxRate) \
  BOOL(CanReturn) \
  BOOL(RetFlag) \
  BOOL(ClearFlag) \
  BOOL(SaveFlag) \
  BOOL(StockFlag) \
  TEXT(Memo, 100) \
  TEXT(EnterDate, 20) \
  TEXT(ChangeDate, 50) \
  LONG(Status) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(SalePost, 1, "")
