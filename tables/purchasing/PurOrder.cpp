/*
 * Defines the PurOrder header table, keyed by POCode alone.
 */
#include "tables/purchasing/PurOrder.h"

LEDGER_DEFINE_TABLE(PurOrder)
