/*
 * Defines the ManuPlan header table; CompCode and Period form its alternate key.
 */
#include "tables/planning/ManuPlan.h"

LEDGER_DEFINE_TABLE(ManuPlan)
