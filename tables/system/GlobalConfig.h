// Settings of the server and of the posting rules, per group, item and company.
#pragma once

#include "tables/record.h"

#define LEDGER_GlobalConfig_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(mainid, 20) \
  TEXT(subid, 20) \
  TEXT(CompCode, 16) \
  TEXT(content, 200) \
  TEXT(tt, 200) \
  DOUBLE(dd) \
  LONG(nn) \
  TEXT(Changer, 20) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(GlobalConfig)
