// The kinds of asset addition of each company, sent to the clients after login.
#pragma once

#include "tables/record.h"

#define LEDGER_FAAddCode_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(AddCode, 16) \
  TEXT(CompCode, 16) \
  TEXT(AddName, 50) \
  TEXT(Memo, 100) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(FAAddCode, 2, "CompCode,AddName")
