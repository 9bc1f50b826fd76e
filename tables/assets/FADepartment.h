// The asset departments of each company, sent to the clients after login.
#pragma once

#include "tables/record.h"

#define LEDGER_FADepartment_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(DepCode, 34) \
  TEXT(CompCode, 16) \
  TEXT(DepName, 20) \
  BOOL(EndFlag) \
  LONG(Grade) \
  TEXT(SubjectNum, 20) \
  TEXT(SubjectName, 50) \
  BOOL(SumDepr) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(FADepartment, 2, "CompCode,DepName")
