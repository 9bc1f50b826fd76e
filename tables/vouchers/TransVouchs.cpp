/*
 * Defines the TransVouchs table, keyed by IDKey, with a five-column alternate key.
 */
#include "tables/vouchers/TransVouchs.h"

LEDGER_DEFINE_TABLE(TransVouchs)
