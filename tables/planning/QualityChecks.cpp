/*
 * Defines the QualityChecks line table, keyed by IDKey alone.
 */
#include "tables/planning/QualityChecks.h"

LEDGER_DEFINE_TABLE(QualityChecks)
