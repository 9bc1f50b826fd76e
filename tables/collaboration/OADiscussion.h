// Discussions, one row per discussion; addressed to a department, or to every user of
// the company when the department is "all".
#pragma once

#include "tables/record.h"

#define LEDGER_OADiscussion_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(DiscussCode, 16) \
  TEXT(Type, 10) \
  TEXT(Subject, 20) \
  TEXT(Title, 200) \
  TEXT(EnterDate, 20) \
  TEXT(MakerID, 16) \
  TEXT(MakerName, 20) \
  BOOL(DocFlag) \
  TEXT(DocCode, 16) \
  TEXT(Status, 12) \
  TEXT(Memo, 100) \
  TEXT(DiscussDepCode, 34) \
  TEXT(CompCode, 16) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(OADiscussion, 1, "")
