/*
 * Defines the PurArrivals line table, keyed by IDKey alone.
 */
#include "tables/purchasing/PurArrivals.h"

LEDGER_DEFINE_TABLE(PurArrivals)
