#include "tables/vehicles/OAMotorDriver.h"

LEDGER_DEFINE_TABLE(OAMotorDriver, 2, "CompCode,DriverName")
