// The execution log lines of a service request; a log text has no length limit.
#pragma once

#include "tables/record.h"

#define LEDGER_CRMServiceOppt_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(OppCode, 20) \
  TEXT(ExecuteLog, 0) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(CRMServiceOppt, 1, "")
