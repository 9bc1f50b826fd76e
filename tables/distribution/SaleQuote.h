// Headers of sales quotes, one per quote number; the lines are in SaleQuotes.
#pragma once

#include "tables/record.h"

#define LEDGER_SaleQuote_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(SQCode, 20) \
  TEXT(CusCode, 34) \
  TEXT(Address, 200) \
  TEXT(Phone, 40) \
  TEXT(CellPhone, 40) \
  TEXT(CompCode, 16) \
  TEXT(ExtCode, 20) \
  TEXT(DepCode, 34) \
  TEXT(PersonCode, 16) \
  TEXT(ExchName, 8) \
  DOUBLE(ExchRate) \
  TEXT(Memo, 30) \
  TEXT(EnterDate, 20) \
  TEXT(ChangeDate, 50) \
  TEXT(ValidDate, 50) \
  TEXT(Maker, 20) \
  TEXT(Verifier, 250) \
  TEXT(Changer, 20) \
  LONG(Status) \
  BOOL(Inside) \
  TEXT(DocCode, 20) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(SaleQuote, 1, "")
