// Print settings of the client programs, per print layout and setting.
#pragma once

#include "tables/record.h"

#define LEDGER_PrintConfig_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(printname, 30) \
  TEXT(mainid, 50) \
  TEXT(subid, 50) \
  LONG(numint) \
  DOUBLE(numdbl) \
  TEXT(text, 100) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(PrintConfig, 3, "printname,mainid,text")
