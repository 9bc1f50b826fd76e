// Headers of receipts of customer payments; their lines are the SaleMoneys rows of the same
// SMCode. TaxRate is a whole number here, a double in the invoice and receivable headers.
#pragma once

#include "tables/record.h"

#define LEDGER_SaleMoney_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(SMCode, 20) \
  TEXT(VouchType, 8) \
  TEXT(BusType, 20) \
  TEXT(SaleType, 8) \
  TEXT(ExtCode, 20) \
  TEXT(CusCode, 34) \
  TEXT(CompCode, 16) \
  TEXT(DepCode, 34) \
  TEXT(PersonCode, 16) \
  TEXT(ExchName, 8) \
  DOUBLE(ExchRate) \
  LONG(TaxRate) \
  TEXT(Memo, 100) \
  TEXT(EnterDate, 20) \
  TEXT(ChangeDate, 50) \
  TEXT(Maker, 20) \
  TEXT(Verifier, 250) \
  TEXT(Changer, 20) \
  LONG(Status) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(SaleMoney, 1, "")
