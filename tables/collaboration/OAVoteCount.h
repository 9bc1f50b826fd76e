// Votes with their counts, stored as the clients send them.
#pragma once

#include "tables/record.h"

#define LEDGER_OAVoteCount_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(VoteCode, 20) \
  TEXT(Type, 20) \
  TEXT(Subject, 200) \
  TEXT(Status, 10) \
  TEXT(Content, 250) \
  TEXT(Memo, 250) \
  BOOL(DocFlag) \
  TEXT(DocCode, 16) \
  LONG(YesVote) \
  LONG(NoVote) \
  LONG(AbsentVote) \
  TEXT(Maker, 15) \
  TEXT(DepCode, 34) \
  TEXT(CompCode, 16) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(OAVoteCount, 1, "")
