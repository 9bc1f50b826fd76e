/*
 * Defines the OAMotorTrain table, keyed by its first column, IDKey.
 */
#include "tables/vehicles/OAMotorTrain.h"

LEDGER_DEFINE_TABLE(OAMotorTrain)
