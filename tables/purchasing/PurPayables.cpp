/*
 * Defines the PurPayables line table, keyed by IDKey alone.
 */
#include "tables/purchasing/PurPayables.h"

LEDGER_DEFINE_TABLE(PurPayables)
