// The lines of the vehicle work reports, each keyed by its own IDKey across all reports.
#pragma once

#include "tables/record.h"

#define LEDGER_OAMotorWorkReports_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(MWRCode, 16) \
  TEXT(InvName, 30) \
  DOUBLE(Qty) \
  TEXT(FromPlace, 50) \
  TEXT(ToPlace, 50) \
  TEXT(FreeA, 50) \
  TEXT(FreeB, 50) \
  TEXT(FreeC, 50) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(OAMotorWorkReports, 1, "")
