/*
 * Defines the SaleReceivables table, keyed by IDKey and not by SRCode.
 */
#include "tables/sales/SaleReceivables.h"

LEDGER_DEFINE_TABLE(SaleReceivables)
