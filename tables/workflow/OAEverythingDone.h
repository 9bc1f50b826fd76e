// An office item's entry for one reader, with the item's subject, maker and title; keyed
// without a step.
#pragma once

#include "tables/record.h"

#define LEDGER_OAEverythingDone_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(EveryCode, 16) \
  TEXT(ReaderID, 16) \
  TEXT(Subject, 40) \
  TEXT(Type, 10) \
  TEXT(ReaderName, 20) \
  TEXT(MakerID, 16) \
  TEXT(MakerCode, 20) \
  TEXT(MakerName, 20) \
  TEXT(Title, 200) \
  TEXT(Status, 12) \
  TEXT(EnterDate, 20) \
  TEXT(CompCode, 16) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(OAEverythingDone, 2, "")
