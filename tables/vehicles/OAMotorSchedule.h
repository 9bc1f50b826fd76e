// The dispatch schedule of the vehicles, one row per trip.
#pragma once

#include "tables/record.h"

// The macro parameter around a name picks its column kind: DailyFlag goes through BOOL, the fees
// through DOUBLE, and the begin and end times through TEXT.
#define LEDGER_OAMotorSchedule_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(Priority, 14) \
  TEXT(Status, 10) \
  TEXT(ScheduleDate, 20) \
  BOOL(DailyFlag) \
  TEXT(BeginTime, 30) \
  TEXT(EndTime, 30) \
  TEXT(MotorCode, 16) \
  TEXT(DriverCode, 16) \
  TEXT(Customer, 60) \
  DOUBLE(Distance) \
  TEXT(FromPlace, 50) \
  TEXT(ToPlace, 50) \
  DOUBLE(WorkHour) \
  DOUBLE(OverHour) \
  DOUBLE(RoadFee) \
  DOUBLE(ParkFee) \
  DOUBLE(FoodFee) \
  DOUBLE(OtherFee) \
  DOUBLE(Revenue) \
  TEXT(Memo, 250) \
  TEXT(CompCode, 16) \
  TEXT(updatetime, 20)

// The key is IDKey alone; MotorCode and ScheduleDate may repeat between trips.
LEDGER_RECORD_CLASS(OAMotorSchedule, 1, "")
