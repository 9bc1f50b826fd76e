/*
 * Defines the ProcessDefs table, keyed by its process, company and procedure codes.
 */
#include "tables/planning/ProcessDefs.h"

LEDGER_DEFINE_TABLE(ProcessDefs)
