// Customer classes of each company.
#pragma once

#include "tables/record.h"

#define LEDGER_CustomerClass_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(CCCode, 16) \
  TEXT(CompCode, 16) \
  TEXT(CCName, 20) \
  LONG(Grade) \
  BOOL(EndFlag) \
  TEXT(Memo, 100) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(CustomerClass, 2, "CCName,CompCode")
