#include "tables/vehicles/OAMotorUnit.h"

LEDGER_DEFINE_TABLE(OAMotorUnit, 2, "MotorUnitName,CompCode")
