// The item lines of a sales opportunity; read by opportunity and item, which need not be
// unique.
#pragma once

#include "tables/record.h"

#define LEDGER_CRMSaleOpps_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(OppCode, 20) \
  TEXT(InvCode, 30) \
  TEXT(ProducerCode, 20) \
  DOUBLE(Qty) \
  DOUBLE(Price) \
  DOUBLE(Money) \
  TEXT(Memo1, 20) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(CRMSaleOpps, 1, "OppCode,InvCode")
