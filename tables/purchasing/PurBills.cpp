/*
 * Defines the PurBills line table, keyed by IDKey alone.
 */
#include "tables/purchasing/PurBills.h"

LEDGER_DEFINE_TABLE(PurBills)
