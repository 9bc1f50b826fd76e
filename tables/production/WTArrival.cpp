/*
 * Defines the WTArrival header table, keyed by WACode alone.
 */
#include "tables/production/WTArrival.h"

LEDGER_DEFINE_TABLE(WTArrival)
