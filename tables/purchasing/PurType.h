// The purchase types of each company.
#pragma once

#include "tables/record.h"

#define LEDGER_PurType_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(PurType, 8) \
  TEXT(CompCode, 16) \
  TEXT(PurName, 20) \
  TEXT(RdCode, 20) \
  BOOL(Deflt) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(PurType, 2, "PurName,CompCode")
