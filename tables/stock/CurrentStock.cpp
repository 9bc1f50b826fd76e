/*
 * Defines the CurrentStock table, keyed by company, warehouse and item.
 */
#include "tables/stock/CurrentStock.h"

LEDGER_DEFINE_TABLE(CurrentStock)
