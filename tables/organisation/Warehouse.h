// Warehouses of each company.
#pragma once

#include "tables/record.h"

#define LEDGER_Warehouse_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(WhCode, 16) \
  TEXT(CompCode, 16) \
  TEXT(WhName, 20) \
  TEXT(DepCode, 34) \
  TEXT(Address, 200) \
  TEXT(Phone, 40) \
  TEXT(PersonCode, 16) \
  TEXT(ValueStyle, 12) \
  BOOL(Pos) \
  DOUBLE(FundQuota) \
  TEXT(Memo, 20) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(Warehouse, 2, "CompCode,WhName")
