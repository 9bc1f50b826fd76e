// Persons of each company with their departments.
#pragma once

#include "tables/record.h"

#define LEDGER_Person_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(PersonCode, 16) \
  TEXT(CompCode, 16) \
  TEXT(PersonName, 20) \
  TEXT(DepCode, 34) \
  TEXT(Prop, 10) \
  TEXT(Memo, 100) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(Person, 2, "CompCode,PersonName")
