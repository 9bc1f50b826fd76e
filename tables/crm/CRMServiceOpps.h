// The service log lines of a service request; a log text has no length limit.
#pragma once

#include "tables/record.h"

#define LEDGER_CRMServiceOpps_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(OppCode, 20) \
  TEXT(ServiceLog, 0) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(CRMServiceOpps, 1, "")
