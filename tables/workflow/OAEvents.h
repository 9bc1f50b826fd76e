// Office events: notices that an office item, one of its steps or a bulletin waits for a
// receiver. A receiver column holding "*" selects nobody by that column.
#pragma once

#include "tables/record.h"

#define LEDGER_OAEvents_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(EveryCode, 20) \
  TEXT(ReceiverID, 16) \
  LONG(Steps) \
  TEXT(IDKey, 26) \
  TEXT(Type, 10) \
  TEXT(Subject, 12) \
  TEXT(Title, 250) \
  TEXT(SenderID, 16) \
  TEXT(SenderName, 20) \
  TEXT(SenderDepCode, 34) \
  TEXT(SenderCompCode, 16) \
  TEXT(ReceiverName, 20) \
  TEXT(ReceiverDepCode, 34) \
  TEXT(ReceiverCompCode, 16) \
  TEXT(EnterDate, 20) \
  TEXT(Status, 12) \
  TEXT(CompCode, 16) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(OAEvents, 3, "")
