// Purchase rebate headers; their lines are the RebatePurs rows of the same RPCode.
#pragma once

#include "tables/record.h"

#define LEDGER_RebatePur_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(RPCode, 20) \
  TEXT(VouchType, 8) \
  TEXT(BusType, 20) \
  TEXT(PurType, 8) \
  TEXT(ExtCode, 20) \
  TEXT(VenCode, 34) \
  TEXT(CompCode, 16) \
  TEXT(DepCode, 34) \
  TEXT(PersonCode, 16) \
  TEXT(PayCode, 16) \
  DOUBLE(TaxRateTop) \
  DOUBLE(RebateRateTop) \
  TEXT(MemoTop, 100) \
  TEXT(POCode, 20) \
  TEXT(PACode, 20) \
  TEXT(EnterDate, 20) \
  TEXT(ChangeDate, 50) \
  TEXT(Maker, 20) \
  TEXT(Verifier, 250) \
  TEXT(Changer, 20) \
  LONG(Status) \
  DOUBLE(RPTotal) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(RebatePur, 1, "")
