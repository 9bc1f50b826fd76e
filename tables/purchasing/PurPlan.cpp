/*
 * Defines the PurPlan header table; CompCode and Period form its alternate key.
 */
#include "tables/purchasing/PurPlan.h"

LEDGER_DEFINE_TABLE(PurPlan)
