/*
 * Defines the AssemVouchs table, keyed by IDKey and not by ASVCode.
 */
#include "tables/vouchers/AssemVouchs.h"

LEDGER_DEFINE_TABLE(AssemVouchs)
