/*
 * Defines the OAActionCode table, keyed by ActCode together with CompCode.
 */
#include "tables/workflow/OAActionCode.h"

LEDGER_DEFINE_TABLE(OAActionCode)
