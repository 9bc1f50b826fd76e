// Headers of sales invoices; their lines are the SaleBills rows of the same SBCode.
#pragma once

#include "tables/record.h"

// Order matters here: the key is taken from the leading columns, so SBCode must stay first. The
// number beside a text is its greatest length, which reaches the schema only as VARCHAR(n) on ODBC
// sources other than PostgreSQL.
#define LEDGER_SaleBill_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(SBCode, 20) \
  TEXT(VouchType, 8) \
  TEXT(BusType, 20) \
  TEXT(SaleType, 8) \
  TEXT(ExtCode, 20) \
  TEXT(CompCode, 16) \
  TEXT(DepCode, 34) \
  TEXT(PersonCode, 16) \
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
  TEXT(Maker, 20) \
  TEXT(Verifier, 250) \
  TEXT(Changer, 20) \
  LONG(Status) \
  TEXT(ItemClass, 2) \
  TEXT(ItemCode, 16) \
  TEXT(HeadCode, 16) \
  DOUBLE(SBTotal) \
  TEXT(Memo, 100) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(SaleBill, 1, "")
