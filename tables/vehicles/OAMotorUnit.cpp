/*
 * Defines the OAMotorUnit table, keyed by MotorUnitCode together with CompCode.
 */
#include "tables/vehicles/OAMotorUnit.h"

LEDGER_DEFINE_TABLE(OAMotorUnit)
