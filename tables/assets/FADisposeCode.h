// The kinds of asset disposal of each company, sent to the clients after login.
#pragma once

#include "tables/record.h"

#define LEDGER_FADisposeCode_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(DisposeCode, 16) \
  TEXT(CompCode, 16) \
  TEXT(DisposeName, 50) \
  TEXT(Memo, 100) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(FADisposeCode, 2, "")
