// Information that users share; its memo has no length limit.
#pragma once

#include "tables/record.h"

#define LEDGER_OAInfoShare_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(InfoShareCode, 16) \
  TEXT(Type, 10) \
  TEXT(Subject, 40) \
  TEXT(Title, 200) \
  TEXT(EnterDate, 20) \
  TEXT(MakerID, 15) \
  TEXT(MakerName, 20) \
  BOOL(DocFlag) \
  TEXT(DocCode, 16) \
  TEXT(DepCode, 34) \
  TEXT(CompCode, 16) \
  TEXT(Status, 12) \
  TEXT(Memo, 0) \
  TEXT(text1, 50) \
  TEXT(text2, 50) \
  TEXT(text3, 50) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(OAInfoShare, 1, "")
