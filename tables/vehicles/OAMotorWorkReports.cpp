/*
 * Defines the OAMotorWorkReports table, keyed by IDKey and not by MWRCode.
 */
#include "tables/vehicles/OAMotorWorkReports.h"

LEDGER_DEFINE_TABLE(OAMotorWorkReports)
