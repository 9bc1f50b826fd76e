/*
 * Defines the ManuStores line table, keyed by IDKey alone.
 */
#include "tables/production/ManuStores.h"

LEDGER_DEFINE_TABLE(ManuStores)
