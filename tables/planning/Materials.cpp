/*
 * Defines the Materials line table, keyed by IDKey, without alternate key.
 */
#include "tables/planning/Materials.h"

LEDGER_DEFINE_TABLE(Materials)
