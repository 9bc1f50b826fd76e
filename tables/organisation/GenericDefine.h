// General-purpose definitions per code, type and company.
#pragma once

#include "tables/record.h"

#define LEDGER_GenericDefine_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(DefineCode, 16) \
  TEXT(DefineType, 10) \
  TEXT(CompCode, 16) \
  TEXT(DefineName, 50) \
  TEXT(Text1, 50) \
  TEXT(Text2, 50) \
  TEXT(Text3, 50) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(GenericDefine, 3, "")
