/*
 * Defines the OAMotorDriver table, keyed by DriverCode together with CompCode.
 */
#include "tables/vehicles/OAMotorDriver.h"

LEDGER_DEFINE_TABLE(OAMotorDriver)
