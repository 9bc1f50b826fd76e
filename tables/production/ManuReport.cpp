/*
 * Defines the ManuReport table from the record its own header declares.
 */
#include "tables/production/ManuReport.h"

LEDGER_DEFINE_TABLE(ManuReport)
