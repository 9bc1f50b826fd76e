// The log lines of an office item; a log text has no length limit.
#pragma once

#include "tables/record.h"

#define LEDGER_OAEverythings_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(EveryCode, 16) \
  TEXT(EveryLog, 0) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(OAEverythings, 1, "")
