/*
 * Defines the ManuOrder header table, keyed by MOCode alone.
 */
#include "tables/production/ManuOrder.h"

LEDGER_DEFINE_TABLE(ManuOrder)
