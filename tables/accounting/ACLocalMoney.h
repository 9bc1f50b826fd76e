// The running balance of each cash box, per currency.
#pragma once

#include "tables/record.h"

#define LEDGER_ACLocalMoney_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(LocalCode, 20) \
  TEXT(CompCode, 16) \
  TEXT(ExchName, 8) \
  DOUBLE(Money) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS_POSTED(ACLocalMoney, 3, "", "Money")
