/*
 * Defines the WTArrivals table from the record its own header declares.
 */
#include "tables/production/WTArrivals.h"

LEDGER_DEFINE_TABLE(WTArrivals)
