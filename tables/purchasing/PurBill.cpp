/*
 * Defines the PurBill header table, keyed by PBCode alone.
 */
#include "tables/purchasing/PurBill.h"

LEDGER_DEFINE_TABLE(PurBill)
