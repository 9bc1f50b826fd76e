// The user-defined fields of each employee's file: ten pairs of a field name and its value.
#pragma once

#include "tables/record.h"

// Custom field nn (01 to 10): its name, then its value.
#define LEDGER_HRPersonDefine_FIELD(TEXT, nn) TEXT(sField##nn, 30) TEXT(sValue##nn, 40)

#define LEDGER_HRPersonDefine_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(PersonCode, 16) \
  TEXT(CompCode, 16) \
  LEDGER_HRPersonDefine_FIELD(TEXT, 01) \
  LEDGER_HRPersonDefine_FIELD(TEXT, 02) \
  LEDGER_HRPersonDefine_FIELD(TEXT, 03) \
  LEDGER_HRPersonDefine_FIELD(TEXT, 04) \
  LEDGER_HRPersonDefine_FIELD(TEXT, 05) \
  LEDGER_HRPersonDefine_FIELD(TEXT, 06) \
  LEDGER_HRPersonDefine_FIELD(TEXT, 07) \
  LEDGER_HRPersonDefine_FIELD(TEXT, 08) \
  LEDGER_HRPersonDefine_FIELD(TEXT, 09) \
  LEDGER_HRPersonDefine_FIELD(TEXT, 10) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(HRPersonDefine, 2, "")
