// The item lines of a sales history; read by history and item, which need not be unique.
#pragma once

#include "tables/record.h"

#define LEDGER_CRMSaleHistorys_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(HistCode, 20) \
  TEXT(InvCode, 30) \
  TEXT(ProducerCode, 20) \
  DOUBLE(Qty) \
  DOUBLE(Price) \
  DOUBLE(Money) \
  TEXT(Memo1, 20) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(CRMSaleHistorys, 1, "HistCode,InvCode")
