/*
 * Defines the Report1 table, keyed by idkey.
 */
#include "tables/system/Report1.h"

LEDGER_DEFINE_TABLE(Report1)
