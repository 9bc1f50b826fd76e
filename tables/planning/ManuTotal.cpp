/*
 * Defines the ManuTotal table, keyed by MTCode, without alternate key.
 */
#include "tables/planning/ManuTotal.h"

LEDGER_DEFINE_TABLE(ManuTotal)
