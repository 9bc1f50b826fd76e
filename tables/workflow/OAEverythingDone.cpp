/*
 * Defines the OAEverythingDone table, keyed by EveryCode together with ReaderID.
 */
#include "tables/workflow/OAEverythingDone.h"

LEDGER_DEFINE_TABLE(OAEverythingDone)
