// The evaluations of the employees, one row per evaluation.
#pragma once

#include "tables/personnel/PersonnelColumns.h"
#include "tables/record.h"

#define LEDGER_HREvaluate_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  LEDGER_EMPLOYEE_ROW_HEAD(TEXT) \
  LONG(sTopicID) \
  TEXT(sEvaluateTopic, 50) \
  TEXT(sEvaluateContent, 100) \
  TEXT(sEvaluateMan, 20) \
  TEXT(sEvaluateTime, 10) \
  TEXT(sEvaluateResult, 60) \
  TEXT(sMemo, 60) \
  TEXT(sOperator, 12) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(HREvaluate, 1, "")
