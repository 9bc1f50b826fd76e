// Counter rows of the login channel; never read or written over the wire.
#pragma once

#include "tables/record.h"

#define LEDGER_Admin_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(countername, 20) \
  LONG(lastseqno) \
  LONG(newseqno) \
  LONG(rejectseqno) \
  LONG(gapfrom) \
  LONG(gapto) \
  TEXT(testreqid, 20) \
  LONG(encryptmethod) \
  LONG(heartbeatgap) \
  TEXT(logflag, 5) \
  TEXT(text, 50) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(Admin, 1, "")
