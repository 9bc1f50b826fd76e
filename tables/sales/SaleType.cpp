/*
 * Defines the SaleType table, keyed by SaleType and CompCode together.
 */
#include "tables/sales/SaleType.h"

LEDGER_DEFINE_TABLE(SaleType)
