// Item groups named for vendors.
#pragma once

#include "tables/record.h"

#define LEDGER_InventoryVendor_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(InvVenCode, 34) \
  TEXT(CompCode, 16) \
  TEXT(InvVenName, 60) \
  LONG(Grade) \
  BOOL(EndFlag) \
  TEXT(Memo, 100) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(InventoryVendor, 2, "InvVenName,CompCode")
