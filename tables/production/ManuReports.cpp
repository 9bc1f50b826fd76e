/*
 * Defines the ManuReports table from the record its own header declares.
 */
#include "tables/production/ManuReports.h"

LEDGER_DEFINE_TABLE(ManuReports)
