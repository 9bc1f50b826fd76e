/*
 * Defines the OAMotorAccident table, keyed by its first column, IDKey.
 */
#include "tables/vehicles/OAMotorAccident.h"

LEDGER_DEFINE_TABLE(OAMotorAccident)
