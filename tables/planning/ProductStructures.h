// A line of a product structure: a part with its quantity, warehouse and procedure.
#pragma once

#include "tables/record.h"

#define LEDGER_ProductStructures_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(PSPCode, 30) \
  TEXT(PSCode, 30) \
  TEXT(CompCode, 16) \
  TEXT(PSType, 20) \
  TEXT(WhCode, 16) \
  DOUBLE(PSQty) \
  TEXT(ProcedureName, 100) \
  TEXT(DepCode1, 34) \
  TEXT(PersonName, 10) \
  TEXT(Memo1, 250) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(ProductStructures, 3, "")
