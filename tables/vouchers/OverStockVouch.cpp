/*
 * Defines the OverStockVouch table, keyed by its first column, OSVCode.
 */
#include "tables/vouchers/OverStockVouch.h"

LEDGER_DEFINE_TABLE(OverStockVouch)
