/*
 * Defines the OAMotor table, whose key is MotorCode together with CompCode.
 */
#include "tables/vehicles/OAMotor.h"

LEDGER_DEFINE_TABLE(OAMotor)
