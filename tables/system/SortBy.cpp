/*
 * Defines the SortBy table, whose key includes three floating-point columns.
 */
#include "tables/system/SortBy.h"

LEDGER_DEFINE_TABLE(SortBy)
