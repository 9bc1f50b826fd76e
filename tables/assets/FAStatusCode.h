// The asset statuses of each company and whether an asset in them depreciates, sent to the
// clients after login.
#pragma once

#include "tables/record.h"

#define LEDGER_FAStatusCode_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(StatusCode, 16) \
  TEXT(CompCode, 16) \
  TEXT(StatusName, 30) \
  BOOL(DeprFlag) \
  TEXT(Memo, 100) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(FAStatusCode, 2, "")
