// The drivers of each company, sent to the clients after login. The unit column is spelt
// MoterUnitCode, as the table has it.
#pragma once

#include "tables/record.h"

#define LEDGER_OAMotorDriver_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(DriverCode, 16) \
  TEXT(CompCode, 16) \
  TEXT(DriverName, 30) \
  TEXT(Address, 200) \
  TEXT(Phone, 40) \
  TEXT(PersonCode, 16) \
  TEXT(DriverType, 10) \
  TEXT(StartDate, 20) \
  TEXT(YearCheckDate, 40) \
  TEXT(MoterUnitCode, 16) \
  TEXT(MotorCode, 16) \
  TEXT(ObtainDate, 20) \
  TEXT(EnterPath, 30) \
  TEXT(EnterPathDate, 20) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(OAMotorDriver, 2, "CompCode,DriverName")
