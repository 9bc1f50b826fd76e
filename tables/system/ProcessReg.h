// Routing entries that the client programs keep, one per server name.
#pragma once

#include "tables/record.h"

#define LEDGER_ProcessReg_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(server, 20) \
  TEXT(routename, 15) \
  TEXT(firmlist, 50) \
  TEXT(type, 5) \
  TEXT(code, 5) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(ProcessReg, 1, "")
