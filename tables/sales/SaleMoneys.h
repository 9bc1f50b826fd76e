// Lines of receipts: each pays one receivable (SRCode).
#pragma once

#include "tables/record.h"

#define LEDGER_SaleMoneys_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(SMCode, 20) \
  TEXT(SRCode, 20) \
  TEXT(InvCode, 30) \
  DOUBLE(OrigMoney) \
  DOUBLE(NatMoney) \
  TEXT(Memo1, 100) \
  TEXT(ProducerCode, 16) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(SaleMoneys, 1, "")
