// Business types of each company.
#pragma once

#include "tables/record.h"

#define LEDGER_BusType_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(BusType, 20) \
  TEXT(CompCode, 16) \
  TEXT(BusName, 20) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(BusType, 2, "BusName,CompCode")
