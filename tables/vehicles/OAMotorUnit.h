// The vehicle units of each company, sent to the clients after login.
#pragma once

#include "tables/record.h"

#define LEDGER_OAMotorUnit_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(MotorUnitCode, 16) \
  TEXT(CompCode, 16) \
  TEXT(MotorUnitName, 20) \
  TEXT(Memo, 100) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(OAMotorUnit, 2, "MotorUnitName,CompCode")
