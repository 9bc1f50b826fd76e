/*
 * Defines the CheckVouch table, keyed by its first column, CVCode.
 */
#include "tables/vouchers/CheckVouch.h"

LEDGER_DEFINE_TABLE(CheckVouch)
