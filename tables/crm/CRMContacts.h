// The log lines of a contact; a log text has no length limit.
#pragma once

#include "tables/record.h"

#define LEDGER_CRMContacts_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(ContCode, 20) \
  TEXT(ContLog, 0) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(CRMContacts, 1, "")
