// The header of a product structure (bill of materials) of a company; its lines are the
// ProductStructures rows of its PSPCode.
#pragma once

#include "tables/record.h"

#define LEDGER_ProductStructure_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(PSPCode, 30) \
  TEXT(CompCode, 16) \
  TEXT(DepCode, 34) \
  TEXT(Memo, 250) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(ProductStructure, 2, "")
