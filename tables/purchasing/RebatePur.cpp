/*
 * Defines the RebatePur header table, keyed by RPCode alone.
 */
#include "tables/purchasing/RebatePur.h"

LEDGER_DEFINE_TABLE(RebatePur)
