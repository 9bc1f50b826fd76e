// The salary payouts, one row per payout to an employee.
#pragma once

#include "tables/personnel/PersonnelColumns.h"
#include "tables/record.h"

#define LEDGER_HRsSalaryPayOut_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  LEDGER_EMPLOYEE_ROW_HEAD(TEXT) \
  TEXT(PersonName, 50) \
  TEXT(sPayDate, 10) \
  TEXT(sSalaryDate, 10) \
  TEXT(sBeginDate, 10) \
  TEXT(sEndDate, 10) \
  TEXT(sReceiver, 50) \
  DOUBLE(sTotal) \
  TEXT(sRemark, 255) \
  TEXT(sPayer, 50) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(HRsSalaryPayOut, 1, "")
