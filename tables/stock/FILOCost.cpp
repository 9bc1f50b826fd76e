/*
 * Defines the FILOCost table from FIFOCost's column list, so column changes reach both.
 */
#include "tables/stock/FILOCost.h"

LEDGER_DEFINE_TABLE(FILOCost)
