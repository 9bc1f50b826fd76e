/*
 * Defines the RecordOut table out of line, through the common macro.
 */
#include "tables/stockdocs/RecordOut.h"

LEDGER_DEFINE_TABLE(RecordOut)
