/*
 * Defines the SaleOrders table, one row per IDKey.
 */
#include "tables/sales/SaleOrders.h"

LEDGER_DEFINE_TABLE(SaleOrders)
