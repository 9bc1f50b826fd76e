// The companies kept in an account set.
#pragma once

#include "tables/record.h"

#define LEDGER_Company_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(CompCode, 16) \
  TEXT(CompName, 40) \
  BOOL(EndFlag) \
  LONG(Grade) \
  TEXT(PersonCode, 16) \
  TEXT(Prop, 10) \
  TEXT(Phone, 40) \
  TEXT(Address, 200) \
  TEXT(Memo, 40) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(Company, 1, "CompName")
