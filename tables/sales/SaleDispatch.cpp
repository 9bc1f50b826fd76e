/*
 * Defines the SaleDispatch table out of line, through the common macro.
 */
#include "tables/sales/SaleDispatch.h"

LEDGER_DEFINE_TABLE(SaleDispatch)
