// The check items of each company.
#pragma once

#include "tables/record.h"

#define LEDGER_ACCheck_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(CheckCode, 34) \
  TEXT(CompCode, 16) \
  TEXT(CheckName, 20) \
  TEXT(Prop, 10) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(ACCheck, 2, "CompCode,CheckName")
