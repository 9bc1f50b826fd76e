/*
 * Defines the OAEverything table, keyed by its first column, EveryCode.
 */
#include "tables/workflow/OAEverything.h"

LEDGER_DEFINE_TABLE(OAEverything)
