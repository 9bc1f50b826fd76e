/*
 * Defines the RebatePurs line table, keyed by IDKey alone.
 */
#include "tables/purchasing/RebatePurs.h"

LEDGER_DEFINE_TABLE(RebatePurs)
