/*
 * Defines the ProcedureDef table, keyed by ProcedureCode and CompCode together.
 */
#include "tables/planning/ProcedureDef.h"

LEDGER_DEFINE_TABLE(ProcedureDef)
