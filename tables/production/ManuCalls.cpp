/*
 * Defines the ManuCalls line table, keyed by IDKey, without alternate key.
 */
#include "tables/production/ManuCalls.h"

LEDGER_DEFINE_TABLE(ManuCalls)
