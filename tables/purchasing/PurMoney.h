// Payments to vendors; their lines are the PurMoneys rows of the same PMCode. TaxRate is
// a whole number here.
#pragma once

#include "tables/record.h"

#define LEDGER_PurMoney_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(PMCode, 20) \
  TEXT(VouchType, 8) \
  TEXT(BusType, 20) \
  TEXT(PurType, 8) \
  TEXT(ExtCode, 20) \
  TEXT(VenCode, 34) \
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

LEDGER_RECORD_CLASS(PurMoney, 1, "")
