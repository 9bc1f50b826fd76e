/*
 * Defines the FIFOCost table, holding at most one row per IDKey.
 */
#include "tables/stock/FIFOCost.h"

LEDGER_DEFINE_TABLE(FIFOCost)
