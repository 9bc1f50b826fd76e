// The execution log lines of a feedback; a log text has no length limit.
#pragma once

#include "tables/record.h"

#define LEDGER_CRMFeedbackt_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(FeedCode, 20) \
  TEXT(ExecuteLog, 0) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(CRMFeedbackt, 1, "")
