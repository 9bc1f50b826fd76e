/*
 * Defines the CurrentStocks table, whose six key columns include the variant.
 */
#include "tables/stock/CurrentStocks.h"

LEDGER_DEFINE_TABLE(CurrentStocks)
