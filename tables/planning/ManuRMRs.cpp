/*
 * Defines the ManuRMRs line table, keyed by IDKey, without alternate key.
 */
#include "tables/planning/ManuRMRs.h"

LEDGER_DEFINE_TABLE(ManuRMRs)
