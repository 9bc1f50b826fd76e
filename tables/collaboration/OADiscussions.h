// The messages posted to a discussion, one row per message; addressed like discussions.
#pragma once

#include "tables/record.h"

#define LEDGER_OADiscussions_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(DiscussCode, 16) \
  TEXT(MessageContent, 0) \
  TEXT(MessageID, 10) \
  TEXT(MessageDate, 20) \
  TEXT(MessageDepCode, 34) \
  TEXT(SenderID, 16) \
  TEXT(SenderName, 20) \
  TEXT(SenderDepCode, 34) \
  TEXT(CompCode, 16) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(OADiscussions, 1, "")
