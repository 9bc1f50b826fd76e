// Item classes of each company.
#pragma once

#include "tables/record.h"

#define LEDGER_InventoryClass_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(InvCCode, 16) \
  TEXT(CompCode, 16) \
  TEXT(InvCName, 40) \
  LONG(Grade) \
  BOOL(EndFlag) \
  TEXT(Memo, 100) \
  DOUBLE(SaleChangeRate) \
  TEXT(SaleChangeFlag, 30) \
  DOUBLE(PurChangeRate) \
  TEXT(PurChangeFlag, 30) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(InventoryClass, 2, "InvCName,CompCode")
