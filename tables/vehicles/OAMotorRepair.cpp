/*
 * Defines the OAMotorRepair table, keyed by its first column, IDKey.
 */
#include "tables/vehicles/OAMotorRepair.h"

LEDGER_DEFINE_TABLE(OAMotorRepair)
