// The sale types of each company, a synchronised master table.
#pragma once

#include "tables/record.h"

#define LEDGER_SaleType_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(SaleType, 8) \
  TEXT(CompCode, 16) \
  TEXT(SaleName, 20) \
  BOOL(Deflt) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(SaleType, 2, "SaleName,CompCode")
