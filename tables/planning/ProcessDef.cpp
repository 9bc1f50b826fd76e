/*
 * Defines the ProcessDef table, keyed by ProcessCode and CompCode together.
 */
#include "tables/planning/ProcessDef.h"

LEDGER_DEFINE_TABLE(ProcessDef)
