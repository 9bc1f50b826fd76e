// Last numbers of document prefixes and other counters.
#pragma once

#include "tables/record.h"

#define LEDGER_GenericConfig_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(mainid, 20) \
  TEXT(subid, 20) \
  TEXT(content, 200) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(GenericConfig, 2, "")
