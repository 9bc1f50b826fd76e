// Purchase quote headers: a vendor's quotation; its lines are the PurQuotes rows of the
// same PQCode.
#pragma once

#include "tables/record.h"

#define LEDGER_PurQuote_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(PQCode, 20) \
  TEXT(VouchType, 8) \
  TEXT(CompCode, 16) \
  TEXT(DepCode, 34) \
  TEXT(PersonCode, 16) \
  TEXT(ExtCode, 20) \
  TEXT(ExchName, 8) \
  DOUBLE(ExchRate) \
  TEXT(VenCode, 34) \
  TEXT(Memo, 30) \
  TEXT(EnterDate, 20) \
  TEXT(ChangeDate, 50) \
  TEXT(Maker, 20) \
  TEXT(Verifier, 250) \
  TEXT(Changer, 20) \
  LONG(Status) \
  BOOL(Inside) \
  TEXT(DocCode, 16) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(PurQuote, 1, "")
