/*
 * Defines the OAEverythings table, keyed by IDKey and not by EveryCode.
 */
#include "tables/workflow/OAEverythings.h"

LEDGER_DEFINE_TABLE(OAEverythings)
