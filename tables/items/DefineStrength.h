// Strengths defined for each item.
#pragma once

#include "tables/record.h"

#define LEDGER_DefineStrength_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(InvCode, 30) \
  TEXT(CompCode, 16) \
  TEXT(Strength, 20) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(DefineStrength, 3, "")
