/*
 * Defines the ManuTotals line table, keyed by IDKey alone.
 */
#include "tables/planning/ManuTotals.h"

LEDGER_DEFINE_TABLE(ManuTotals)
