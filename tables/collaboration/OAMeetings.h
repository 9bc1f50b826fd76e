// The log lines of a meeting; a log text has no length limit.
#pragma once

#include "tables/record.h"

#define LEDGER_OAMeetings_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(MeetingCode, 16) \
  TEXT(MeetingLog, 0) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(OAMeetings, 1, "")
