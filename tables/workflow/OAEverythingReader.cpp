/*
 * Defines the OAEverythingReader table, keyed by EveryCode, ReaderID and Steps.
 */
#include "tables/workflow/OAEverythingReader.h"

LEDGER_DEFINE_TABLE(OAEverythingReader)
