// FILO cost layers: the twin of FIFOCost, column for column, used newest first.
#pragma once

#include "tables/record.h"
#include "tables/stock/FIFOCost.h"

#define LEDGER_FILOCost_COLUMNS LEDGER_FIFOCost_COLUMNS

LEDGER_RECORD_CLASS_POSTED(FILOCost, 1, "", "Qty")
