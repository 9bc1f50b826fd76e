/*
 * Defines the QualityCheck header table, keyed by QCCode alone.
 */
#include "tables/planning/QualityCheck.h"

LEDGER_DEFINE_TABLE(QualityCheck)
