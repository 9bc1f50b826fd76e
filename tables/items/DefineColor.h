// Colours defined for each item.
#pragma once

#include "tables/record.h"

#define LEDGER_DefineColor_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(InvCode, 30) \
  TEXT(CompCode, 16) \
  TEXT(Color, 20) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(DefineColor, 3, "")
