/*
 * Defines the ManuRMR header table, keyed by MRCode alone.
 */
#include "tables/planning/ManuRMR.h"

LEDGER_DEFINE_TABLE(ManuRMR)
