// Instant messages between users; relayed, not stored, by the running server.
#pragma once

#include "tables/record.h"

#define LEDGER_InstantMessage_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(Type, 10) \
  TEXT(Subject, 40) \
  TEXT(Title, 200) \
  TEXT(Content, 0) \
  TEXT(SenderID, 16) \
  TEXT(SenderName, 20) \
  TEXT(SenderDepCode, 34) \
  TEXT(SenderCompCode, 16) \
  TEXT(ReceiverID, 16) \
  TEXT(ReceiverName, 20) \
  TEXT(ReceiverDepCode, 34) \
  TEXT(ReceiverCompCode, 16) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(InstantMessage, 1, "")
