// The action codes of the office system, per company; synchronised and offered to the
// users by company.
#pragma once

#include "tables/record.h"

#define LEDGER_OAActionCode_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(ActCode, 20) \
  TEXT(CompCode, 16) \
  TEXT(ActName, 20) \
  TEXT(Memo, 100) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(OAActionCode, 2, "ActName,CompCode")
