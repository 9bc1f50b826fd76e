// The family members and other relations of the employees, one row per relation.
#pragma once

#include "tables/personnel/PersonnelColumns.h"
#include "tables/record.h"

#define LEDGER_HRRelationShip_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  LEDGER_EMPLOYEE_ROW_HEAD(TEXT) \
  TEXT(sRName, 10) \
  TEXT(sRelationShip, 10) \
  TEXT(sRWorkCorp, 50) \
  TEXT(sRTitle, 20) \
  TEXT(sRDept, 30) \
  TEXT(sRPhone, 40) \
  TEXT(sRPolity, 20) \
  TEXT(sRMemo, 50) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(HRRelationShip, 1, "")
