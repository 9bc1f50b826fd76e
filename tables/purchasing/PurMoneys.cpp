/*
 * Defines the PurMoneys line table, keyed by IDKey, without alternate key.
 */
#include "tables/purchasing/PurMoneys.h"

LEDGER_DEFINE_TABLE(PurMoneys)
