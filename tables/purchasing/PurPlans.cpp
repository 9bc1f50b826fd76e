/*
 * Defines the PurPlans line table, keyed by IDKey, without alternate key.
 */
#include "tables/purchasing/PurPlans.h"

LEDGER_DEFINE_TABLE(PurPlans)
