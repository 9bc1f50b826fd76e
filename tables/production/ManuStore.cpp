/*
 * Defines the ManuStore header table, keyed by MSCode alone.
 */
#include "tables/production/ManuStore.h"

LEDGER_DEFINE_TABLE(ManuStore)
