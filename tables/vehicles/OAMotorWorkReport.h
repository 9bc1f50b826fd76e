// The headers of the vehicle work reports; their lines are OAMotorWorkReports.
#pragma once

#include "tables/record.h"

// WorkHours, OverHours and LoadHours are TEXT, while the distances, fees and prices are DOUBLE.
// Code that adds up hours has to convert them first, unlike WorkHour and OverHour of
// OAMotorSchedule, which are DOUBLE.
#define LEDGER_OAMotorWorkReport_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(MWRCode, 16) \
  TEXT(MotorCode, 16) \
  TEXT(DriverCode, 16) \
  TEXT(ReportDate, 20) \
  TEXT(Customer, 60) \
  TEXT(CusProject, 30) \
  TEXT(CusUnit, 30) \
  TEXT(CusContact, 30) \
  TEXT(BeginTime, 30) \
  TEXT(EndTime, 30) \
  TEXT(WorkHours, 30) \
  TEXT(OverHours, 30) \
  DOUBLE(DistanceOut) \
  DOUBLE(DistanceIn) \
  DOUBLE(DistanceLoad) \
  DOUBLE(DistanceEmpty) \
  TEXT(LoadZone, 50) \
  TEXT(LoadPerson, 30) \
  TEXT(LoadHours, 30) \
  DOUBLE(LoadFee) \
  DOUBLE(RoadFee) \
  DOUBLE(ParkFee) \
  DOUBLE(FoodFee) \
  DOUBLE(OtherFee) \
  DOUBLE(GasInside) \
  DOUBLE(GasOutside) \
  DOUBLE(GasPrice) \
  DOUBLE(GasFee) \
  DOUBLE(UnitPrice) \
  DOUBLE(Price) \
  TEXT(Accountant, 20) \
  TEXT(Cashier, 20) \
  TEXT(Controller, 20) \
  TEXT(Free1, 50) \
  TEXT(Free2, 50) \
  TEXT(Free3, 50) \
  TEXT(Free4, 50) \
  TEXT(Memo, 250) \
  TEXT(CompCode, 16) \
  TEXT(Status, 10) \
  TEXT(updatetime, 20)

// The key is MWRCode; OAMotorWorkReports carries a column of the same name and size, so a change
// to one belongs in both.
LEDGER_RECORD_CLASS(OAMotorWorkReport, 1, "")
