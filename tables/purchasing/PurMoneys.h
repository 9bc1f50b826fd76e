// Payment lines: an amount paid against the payable that PPCode names.
#pragma once

#include "tables/record.h"

#define LEDGER_PurMoneys_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(PMCode, 20) \
  TEXT(PPCode, 20) \
  TEXT(InvCode, 30) \
  DOUBLE(OrigMoney) \
  DOUBLE(NatMoney) \
  TEXT(Memo1, 100) \
  TEXT(ProducerCode, 16) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(PurMoneys, 1, "")
