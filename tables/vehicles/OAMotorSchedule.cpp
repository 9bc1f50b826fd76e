/*
 * Defines the OAMotorSchedule table, keyed by its first column, IDKey.
 */
#include "tables/vehicles/OAMotorSchedule.h"

LEDGER_DEFINE_TABLE(OAMotorSchedule)
