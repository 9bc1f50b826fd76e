// The log lines of a feedback; a log text has no length limit.
#pragma once

#include "tables/record.h"

#define LEDGER_CRMFeedbacks_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(FeedCode, 20) \
  TEXT(FeedLog, 0) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(CRMFeedbacks, 1, "")
