// A production process of a company; its procedures are the ProcessDefs rows of its code.
#pragma once

#include "tables/record.h"

#define LEDGER_ProcessDef_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(ProcessCode, 16) \
  TEXT(CompCode, 16) \
  TEXT(ProcessName, 20) \
  TEXT(DepCode, 34) \
  TEXT(PersonCode, 16) \
  TEXT(Prop, 10) \
  TEXT(Memo, 20) \
  DOUBLE(NeedTime) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(ProcessDef, 2, "CompCode,ProcessName")
