// A line of a ManuRMR document, laid out as the ManuIMRs lines.
#pragma once

#include "tables/record.h"

#define LEDGER_ManuRMRs_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(MRCode, 20) \
  TEXT(InvCode, 30) \
  TEXT(ProjectCode, 16) \
  TEXT(Unit, 8) \
  DOUBLE(Qty) \
  TEXT(RequireDate, 20) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(ManuRMRs, 1, "")
