/*
 * Defines the CurrentStockMonth table, keyed by Month, WhCode and InvCode.
 */
#include "tables/stock/CurrentStockMonth.h"

LEDGER_DEFINE_TABLE(CurrentStockMonth)
