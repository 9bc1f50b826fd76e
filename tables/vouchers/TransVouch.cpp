/*
 * Defines the TransVouch table, keyed by its first column, TVCode.
 */
#include "tables/vouchers/TransVouch.h"

LEDGER_DEFINE_TABLE(TransVouch)
