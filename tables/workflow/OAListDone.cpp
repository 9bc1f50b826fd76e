/*
 * Defines the OAListDone table through LEDGER_DEFINE_TABLE, which checks its description.
 */
#include "tables/workflow/OAListDone.h"

LEDGER_DEFINE_TABLE(OAListDone)
