/*
 * Defines the CheckVouchs table, keyed by IDKey and not by CVCode.
 */
#include "tables/vouchers/CheckVouchs.h"

LEDGER_DEFINE_TABLE(CheckVouchs)
