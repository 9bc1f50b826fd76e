// A procedure of a production process (ProcessDef), each procedure at most once.
#pragma once

#include "tables/record.h"

#define LEDGER_ProcessDefs_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(ProcessCode, 16) \
  TEXT(CompCode, 16) \
  TEXT(ProcedureCode, 16) \
  TEXT(Note, 20) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(ProcessDefs, 3, "")
