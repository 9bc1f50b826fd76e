/*
 * Defines the ManuCall header table, keyed by MCCode alone.
 */
#include "tables/production/ManuCall.h"

LEDGER_DEFINE_TABLE(ManuCall)
