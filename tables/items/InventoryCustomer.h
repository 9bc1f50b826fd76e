// Item groups named for customers.
#pragma once

#include "tables/record.h"

#define LEDGER_InventoryCustomer_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(InvCusCode, 34) \
  TEXT(CompCode, 16) \
  TEXT(InvCusName, 60) \
  LONG(Grade) \
  BOOL(EndFlag) \
  TEXT(Memo, 100) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(InventoryCustomer, 2, "InvCusName,CompCode")
