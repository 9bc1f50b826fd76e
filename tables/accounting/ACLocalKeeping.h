// Cash journal entries; their lines are ACLocalKeepings rows carrying the ALKCode.
#pragma once

#include "tables/record.h"

#define LEDGER_ACLocalKeeping_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(ALKCode, 20) \
  TEXT(CompCode, 16) \
  TEXT(Period, 12) \
  TEXT(DepCode, 34) \
  TEXT(EnterDate, 20) \
  TEXT(ChangeDate, 20) \
  TEXT(Accountant, 10) \
  TEXT(Source, 10) \
  TEXT(Maker, 20) \
  TEXT(Verifer, 20) \
  TEXT(Changer, 20) \
  LONG(Status) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(ACLocalKeeping, 1, "")
