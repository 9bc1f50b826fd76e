/*
 * Defines the ManuIMR header table, keyed by MICode alone.
 */
#include "tables/planning/ManuIMR.h"

LEDGER_DEFINE_TABLE(ManuIMR)
