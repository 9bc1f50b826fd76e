// Departments of each company.
#pragma once

#include "tables/record.h"

#define LEDGER_Department_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(DepCode, 34) \
  TEXT(CompCode, 16) \
  TEXT(DepName, 20) \
  BOOL(EndFlag) \
  LONG(Grade) \
  TEXT(PersonCode, 16) \
  TEXT(Prop, 10) \
  TEXT(Phone, 40) \
  TEXT(Address, 200) \
  TEXT(Memo, 100) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(Department, 2, "CompCode,DepName")
