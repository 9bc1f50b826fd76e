// The to-do list: an office item or meeting waiting for a reader at a routing step.
#pragma once

#include "tables/record.h"

#define LEDGER_OAListToDo_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(EveryCode, 20) \
  TEXT(ReaderID, 16) \
  LONG(Steps) \
  TEXT(Subject, 12) \
  TEXT(Title, 250) \
  TEXT(Type, 10) \
  TEXT(EnterDate, 20) \
  TEXT(ReaderCode, 20) \
  TEXT(ReaderName, 20) \
  TEXT(MakerID, 16) \
  TEXT(MakerCode, 20) \
  TEXT(MakerName, 20) \
  TEXT(Status, 12) \
  TEXT(CompCode, 16) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(OAListToDo, 3, "EveryCode,Steps")
