// The rewards and punishments of the employees, one row each.
#pragma once

#include "tables/personnel/PersonnelColumns.h"
#include "tables/record.h"

#define LEDGER_HRRewPun_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  LEDGER_EMPLOYEE_ROW_HEAD(TEXT) \
  LONG(sFlag) \
  LONG(sStateFlag) \
  TEXT(sName, 50) \
  TEXT(sContent, 50) \
  TEXT(sReason, 50) \
  TEXT(sApprover, 50) \
  TEXT(sApproveDept, 50) \
  TEXT(sApproveTime, 50) \
  TEXT(sEffectTime, 50) \
  TEXT(sMemo, 250) \
  TEXT(sCancelTime, 50) \
  TEXT(sCancelReason, 50) \
  TEXT(sOperator, 50) \
  TEXT(sOperateTime, 50) \
  DOUBLE(sMoney) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(HRRewPun, 1, "")
