/*
 * Defines the SalePost table, keyed by SPCode.
 */
#include "tables/sales/SalePost.h"

LEDGER_DEFINE_TABLE(SalePost)
