// The employees' work diary; an entry's content has no length limit.
#pragma once

#include "tables/record.h"

#define LEDGER_OAWorkDiary_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(Type, 20) \
  TEXT(Subject, 200) \
  TEXT(Content, 0) \
  TEXT(Status, 10) \
  TEXT(WorkDate, 20) \
  TEXT(BeginTime, 30) \
  TEXT(EndTime, 30) \
  TEXT(Memo, 250) \
  TEXT(Maker, 15) \
  TEXT(CompCode, 16) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(OAWorkDiary, 1, "")
