/*
 * Defines the OAMotorWorkReport table, keyed by its first column, MWRCode.
 */
#include "tables/vehicles/OAMotorWorkReport.h"

LEDGER_DEFINE_TABLE(OAMotorWorkReport)
