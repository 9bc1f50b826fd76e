/*
 * Defines the RecordIns table, with IDKey as its primary key.
 */
#include "tables/stockdocs/RecordIns.h"

LEDGER_DEFINE_TABLE(RecordIns)
