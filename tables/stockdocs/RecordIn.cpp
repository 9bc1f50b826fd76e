/*
 * Defines the RecordIn table, keyed by RICode.
 */
#include "tables/stockdocs/RecordIn.h"

LEDGER_DEFINE_TABLE(RecordIn)
