// The headers of material issues to outside processors.
#pragma once

#include "tables/record.h"

// Lists the columns of a material issue header, all of them texts except the whole number Status,
// which is written as plain digits in SQL and messages.
#define LEDGER_WTMaterial_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(WMCode, 20) \
  TEXT(VouchType, 8) \
  TEXT(BusType, 20) \
  TEXT(ExtCode, 20) \
  TEXT(OrderCode, 20) \
  TEXT(RDRCode, 20) \
  TEXT(CompCode, 16) \
  TEXT(VenCode, 34) \
  TEXT(DepCode, 34) \
  TEXT(PersonCode, 16) \
  TEXT(PSPCode, 30) \
  TEXT(Batch1, 30) \
  TEXT(Handler, 30) \
  TEXT(Memo, 30) \
  TEXT(EnterDate, 20) \
  TEXT(ChangeDate, 50) \
  TEXT(Maker, 20) \
  TEXT(Verifier, 250) \
  TEXT(Changer, 20) \
  LONG(Status) \
  TEXT(updatetime, 20)

// WMCode must stay first, as the key is counted from there.
LEDGER_RECORD_CLASS(WTMaterial, 1, "")
