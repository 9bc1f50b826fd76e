/*
 * Defines the OAEvents table, keyed by EveryCode, ReceiverID and Steps.
 */
#include "tables/workflow/OAEvents.h"

LEDGER_DEFINE_TABLE(OAEvents)
