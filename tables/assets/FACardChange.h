// The changes of asset codes, one row per change.
#pragma once

#include "tables/record.h"

#define LEDGER_FACardChange_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(NewAssetCode, 20) \
  TEXT(OldAssetCode, 20) \
  TEXT(ChangeDate, 20) \
  TEXT(ChangeReason, 50) \
  TEXT(Changer, 20) \
  TEXT(CompCode, 16) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(FACardChange, 1, "")
