/*
 * Defines the ManuType table, keyed by its ManuType column alone.
 */
#include "tables/production/ManuType.h"

LEDGER_DEFINE_TABLE(ManuType)
