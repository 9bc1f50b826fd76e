// The items of the salary suites, numbered by whole numbers within a company's suite.
#pragma once

#include "tables/record.h"

#define LEDGER_HRsSuitItem_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(CompCode, 16) \
  LONG(sSuitNo) \
  LONG(sItemNo) \
  TEXT(sItemName, 50) \
  TEXT(sFormula, 100) \
  DOUBLE(sItemValue) \
  LONG(sflag) \
  TEXT(sFormulaText, 150) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(HRsSuitItem, 3, "")
