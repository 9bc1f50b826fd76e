/*
 * Defines the OverStockVouchs table, keyed by IDKey and not by OSVCode.
 */
#include "tables/vouchers/OverStockVouchs.h"

LEDGER_DEFINE_TABLE(OverStockVouchs)
