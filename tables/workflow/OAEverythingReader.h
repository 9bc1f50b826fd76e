// The readers of an office item, one row per reader and routing step; read by item and
// step, which several readers may share.
#pragma once

#include "tables/record.h"

#define LEDGER_OAEverythingReader_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(EveryCode, 16) \
  TEXT(ReaderID, 20) \
  LONG(Steps) \
  TEXT(ReaderCode, 20) \
  TEXT(ReaderName, 20) \
  TEXT(Type, 10) \
  TEXT(Action, 200) \
  TEXT(Status, 12) \
  TEXT(CompCode, 16) \
  TEXT(EnterDate, 20) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(OAEverythingReader, 3, "EveryCode,Steps")
