// The changes of department and post of the employees, one row per change.
#pragma once

#include "tables/personnel/PersonnelColumns.h"
#include "tables/record.h"

#define LEDGER_HRPostChange_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  LEDGER_EMPLOYEE_ROW_HEAD(TEXT) \
  TEXT(sChangeType, 12) \
  TEXT(sPriorDeptNo, 50) \
  TEXT(sPriorDept, 30) \
  TEXT(sPriorTitle, 20) \
  TEXT(sDeptNo, 50) \
  TEXT(sDept, 30) \
  TEXT(sTitle, 20) \
  TEXT(sTime, 20) \
  TEXT(sReason, 60) \
  TEXT(sHandleMan, 20) \
  TEXT(sMemo, 60) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(HRPostChange, 1, "")
