/*
 * Defines the SaleOrder table from the column list in its header.
 */
#include "tables/sales/SaleOrder.h"

LEDGER_DEFINE_TABLE(SaleOrder)
