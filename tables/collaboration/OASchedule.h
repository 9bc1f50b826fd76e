// Schedule entries of the users; no alarm is raised by the server.
#pragma once

#include "tables/record.h"

#define LEDGER_OASchedule_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(Type, 20) \
  TEXT(Subject, 200) \
  TEXT(Address, 200) \
  TEXT(Priority, 14) \
  TEXT(Status, 10) \
  TEXT(BeginTime, 30) \
  TEXT(EndTime, 30) \
  TEXT(AlarmTime, 30) \
  TEXT(Content, 250) \
  TEXT(Verifier, 40) \
  TEXT(Memo, 250) \
  TEXT(Reserved, 20) \
  TEXT(userid, 15) \
  TEXT(CompCode, 16) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(OASchedule, 1, "")
