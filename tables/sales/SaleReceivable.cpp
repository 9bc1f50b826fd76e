/*
 * Defines the SaleReceivable table, with one row per SRCode.
 */
#include "tables/sales/SaleReceivable.h"

LEDGER_DEFINE_TABLE(SaleReceivable)
