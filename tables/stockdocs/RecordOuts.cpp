/*
 * Defines the RecordOuts table, which ServerIndexes also indexes by RIKey.
 */
#include "tables/stockdocs/RecordOuts.h"

LEDGER_DEFINE_TABLE(RecordOuts)
