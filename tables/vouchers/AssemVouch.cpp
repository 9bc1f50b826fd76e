/*
 * Defines the AssemVouch table, keyed by its first column, ASVCode.
 */
#include "tables/vouchers/AssemVouch.h"

LEDGER_DEFINE_TABLE(AssemVouch)
