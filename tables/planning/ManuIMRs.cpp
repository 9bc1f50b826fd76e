/*
 * Defines the ManuIMRs line table, keyed by IDKey, without alternate key.
 */
#include "tables/planning/ManuIMRs.h"

LEDGER_DEFINE_TABLE(ManuIMRs)
