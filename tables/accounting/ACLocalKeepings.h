// Cash journal lines: a debit or credit on one cash box.
#pragma once

#include "tables/record.h"

#define LEDGER_ACLocalKeepings_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(ALKCode, 20) \
  TEXT(Description, 50) \
  TEXT(LocalCode, 16) \
  TEXT(ExchName, 8) \
  DOUBLE(ExchRate) \
  DOUBLE(Dr) \
  DOUBLE(Cr) \
  TEXT(Memo, 30) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(ACLocalKeepings, 1, "")
