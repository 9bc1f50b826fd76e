// Meetings; their content has no length limit.
#pragma once

#include "tables/record.h"

#define LEDGER_OAMeeting_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(MeetingCode, 16) \
  TEXT(MeetingRoom, 30) \
  TEXT(Subject, 100) \
  TEXT(Content, 0) \
  TEXT(BeginTime, 30) \
  TEXT(EndTime, 30) \
  TEXT(Status, 10) \
  TEXT(EnterDate, 20) \
  TEXT(MakerID, 16) \
  TEXT(MakerName, 20) \
  BOOL(DocFlag) \
  TEXT(DocCode, 16) \
  LONG(InformCount) \
  TEXT(InformTime, 20) \
  TEXT(Text1, 200) \
  TEXT(Text2, 200) \
  TEXT(CompCode, 16) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(OAMeeting, 1, "")
