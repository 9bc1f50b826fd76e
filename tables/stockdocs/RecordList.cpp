/*
 * Defines the RecordList table, whose IDKey is a stock-in line's.
 */
#include "tables/stockdocs/RecordList.h"

LEDGER_DEFINE_TABLE(RecordList)
