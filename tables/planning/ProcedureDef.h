// A procedure of a company: the step that the processes list by code, with its time and cost.
#pragma once

#include "tables/record.h"

#define LEDGER_ProcedureDef_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(ProcedureCode, 16) \
  TEXT(CompCode, 16) \
  TEXT(ProcedureName, 20) \
  TEXT(DepCode, 34) \
  TEXT(PersonCode, 16) \
  TEXT(Prop, 10) \
  TEXT(Memo, 20) \
  DOUBLE(NeedTime) \
  DOUBLE(Cost) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(ProcedureDef, 2, "CompCode,ProcedureName")
