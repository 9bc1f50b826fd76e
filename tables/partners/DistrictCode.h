// District codes of each company.
#pragma once

#include "tables/record.h"

#define LEDGER_DistrictCode_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(DistCode, 16) \
  TEXT(CompCode, 16) \
  TEXT(DistName, 20) \
  TEXT(PostCode, 16) \
  TEXT(PhoneCode, 16) \
  LONG(Grade) \
  BOOL(EndFlag) \
  TEXT(Memo, 100) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(DistrictCode, 2, "CompCode,DistName")
