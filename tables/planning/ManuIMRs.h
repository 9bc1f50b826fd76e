// A line of a material-requirement document (ManuIMR): an item, its quantity and when it is needed.
#pragma once

#include "tables/record.h"

#define LEDGER_ManuIMRs_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(MICode, 20) \
  TEXT(InvCode, 30) \
  TEXT(ProjectCode, 16) \
  TEXT(Unit, 8) \
  DOUBLE(Qty) \
  TEXT(RequireDate, 20) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(ManuIMRs, 1, "")
