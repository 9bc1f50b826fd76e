// The personnel parameters of each company, sent to the clients after login.
#pragma once

#include "tables/record.h"

#define LEDGER_HRBaseInfo_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(CompCode, 16) \
  LONG(sType) \
  TEXT(sName, 50) \
  DOUBLE(fValue) \
  DOUBLE(fPara1) \
  DOUBLE(fPara2) \
  TEXT(sPara1, 50) \
  TEXT(sPara2, 50) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(HRBaseInfo, 2, "")
