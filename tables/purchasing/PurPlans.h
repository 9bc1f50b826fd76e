// Purchase plan lines: one planned item.
#pragma once

#include "tables/record.h"

// Lists the columns of a purchase plan line, in table order.
#define LEDGER_PurPlans_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(PPCode, 20) \
  TEXT(InvCode, 30) \
  TEXT(Unit, 8) \
  DOUBLE(Qty) \
  DOUBLE(Price) \
  TEXT(ArriDate, 20) \
  TEXT(Purchaser, 16) \
  TEXT(ProducerCode, 16) \
  TEXT(updatetime, 20)

// IDKey alone identifies a line.
LEDGER_RECORD_CLASS(PurPlans, 1, "")
