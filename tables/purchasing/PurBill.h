// Purchase invoice headers; their lines are the PurBills rows of the same PBCode.
#pragma once

#include "tables/record.h"

// Lists the columns of a purchase invoice header. Texts are limited in bytes by the number beside
// them, as with ItemClass, where two bytes pass the length check and three make it return 0.
#define LEDGER_PurBill_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(PBCode, 20) \
  TEXT(VouchType, 8) \
  TEXT(BusType, 20) \
  TEXT(PurType, 8) \
  TEXT(ExtCode, 20) \
  TEXT(VenCode, 34) \
  TEXT(CompCode, 16) \
  TEXT(DepCode, 34) \
  TEXT(PersonCode, 16) \
  TEXT(PayCode, 16) \
  TEXT(ExchName, 8) \
  DOUBLE(ExchRate) \
  DOUBLE(TaxRate) \
  TEXT(Memo, 100) \
  TEXT(POCode, 20) \
  TEXT(PACode, 20) \
  TEXT(SetlDate, 20) \
  TEXT(EnterDate, 20) \
  TEXT(ChangeDate, 50) \
  TEXT(Maker, 20) \
  TEXT(Verifier, 250) \
  TEXT(Changer, 20) \
  LONG(Status) \
  TEXT(ItemClass, 2) \
  TEXT(ItemCode, 20) \
  TEXT(HeadCode, 16) \
  DOUBLE(PBTotal) \
  TEXT(updatetime, 20)

// PBCode is the whole key; the other columns are what an UPDATE assigns.
LEDGER_RECORD_CLASS(PurBill, 1, "")
