#include "tables/vehicles/OAMotor.h"

LEDGER_DEFINE_TABLE(OAMotor, 2, "MotorName,CompCode")
