// Office items: bulletins (type "BUL"), mails and documents passed to their readers for
// reading and approval, with the approval step reached.
#pragma once

#include "tables/record.h"

#define LEDGER_OAEverything_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(EveryCode, 16) \
  TEXT(Type, 10) \
  TEXT(Subject, 40) \
  TEXT(Title, 200) \
  TEXT(EnterDate, 20) \
  TEXT(MakerID, 16) \
  TEXT(MakerCode, 20) \
  TEXT(MakerName, 20) \
  BOOL(DocFlag) \
  TEXT(DocCode, 16) \
  TEXT(CompCode, 16) \
  TEXT(Status, 12) \
  TEXT(OldEveryCode, 16) \
  TEXT(Verifier, 200) \
  TEXT(VerifyCompany, 200) \
  TEXT(SerialNum, 20) \
  TEXT(ProvePerson, 20) \
  TEXT(ProveDate, 20) \
  TEXT(DocDegree, 8) \
  TEXT(Memo, 100) \
  LONG(CurrentStep) \
  LONG(TotalSteps) \
  TEXT(text1, 50) \
  TEXT(text2, 50) \
  TEXT(text3, 50) \
  TEXT(text4, 50) \
  TEXT(text5, 50) \
  DOUBLE(dd1) \
  DOUBLE(dd2) \
  DOUBLE(dd3) \
  DOUBLE(dd4) \
  DOUBLE(dd5) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(OAEverything, 1, "")
