// The production types of each company, sent to the clients after login.
#pragma once

#include "tables/record.h"

#define LEDGER_ManuType_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(ManuType, 8) \
  TEXT(ManuName, 20) \
  TEXT(CompCode, 16) \
  BOOL(Deflt) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(ManuType, 1, "ManuName")
