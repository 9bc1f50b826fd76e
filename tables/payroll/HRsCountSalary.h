// The piece-work pay of the employees, one row per work report.
#pragma once

#include "tables/personnel/PersonnelColumns.h"
#include "tables/record.h"

#define LEDGER_HRsCountSalary_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  LEDGER_EMPLOYEE_ROW_HEAD(TEXT) \
  TEXT(sNo, 20) \
  TEXT(sDate, 10) \
  TEXT(sProductNo, 20) \
  TEXT(sProductName, 20) \
  TEXT(sProductType, 20) \
  TEXT(sWorkProNo, 20) \
  TEXT(sWorkName, 20) \
  TEXT(sWorkSort, 20) \
  DOUBLE(sPrice) \
  DOUBLE(sAmount) \
  DOUBLE(sSum) \
  DOUBLE(Cost) \
  DOUBLE(BadQty) \
  DOUBLE(DefectQty) \
  DOUBLE(ReturnQty) \
  TEXT(DepCode, 34) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(HRsCountSalary, 1, "")
