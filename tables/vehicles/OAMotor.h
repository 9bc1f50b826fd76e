// The vehicles of each company, sent to the clients after login. The unit column is spelt
// MoterUnitCode, as the table has it.
#pragma once

#include "tables/record.h"

#define LEDGER_OAMotor_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(MotorCode, 16) \
  TEXT(CompCode, 16) \
  TEXT(MotorName, 60) \
  TEXT(MoterUnitCode, 16) \
  TEXT(StartDate, 20) \
  TEXT(Model, 40) \
  TEXT(Type, 40) \
  TEXT(Prop, 40) \
  TEXT(Status, 12) \
  TEXT(Address, 200) \
  TEXT(DriverCode, 50) \
  TEXT(YearCheckDate, 40) \
  DOUBLE(YearCheckFee) \
  TEXT(InsuranceDate, 40) \
  DOUBLE(InsuranceFee) \
  TEXT(RoadFeeDate, 40) \
  DOUBLE(RoadFee) \
  TEXT(OtherFeeDate, 40) \
  DOUBLE(OtherFee) \
  TEXT(Memo, 100) \
  TEXT(PersonCode, 16) \
  TEXT(DepCode, 34) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(OAMotor, 2, "MotorName,CompCode")
