// Lines of sales plans, keyed by a line key the client gives; read also by plan and item.
#pragma once

#include "tables/record.h"

#define LEDGER_SalePlans_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(SPCode, 20) \
  TEXT(InvCode, 30) \
  TEXT(Unit, 8) \
  DOUBLE(Qty) \
  DOUBLE(Price) \
  DOUBLE(Money1) \
  TEXT(ProducerCode, 16) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(SalePlans, 1, "SPCode,InvCode")
