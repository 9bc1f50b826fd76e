/*
 * Defines the ManuPlans line table; MPCode and InvCode form its alternate key.
 */
#include "tables/planning/ManuPlans.h"

LEDGER_DEFINE_TABLE(ManuPlans)
