// A reader's opinion on an office item at a routing step.
#pragma once

#include "tables/record.h"

#define LEDGER_OAActionOpinion_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(EveryCode, 16) \
  TEXT(ReaderID, 20) \
  LONG(Steps) \
  TEXT(Opinion, 250) \
  TEXT(Memo, 250) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(OAActionOpinion, 3, "")
