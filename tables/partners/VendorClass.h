// Vendor classes of each company.
#pragma once

#include "tables/record.h"

#define LEDGER_VendorClass_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(VCCode, 16) \
  TEXT(CompCode, 16) \
  TEXT(VCName, 20) \
  LONG(Grade) \
  BOOL(EndFlag) \
  TEXT(Memo, 100) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(VendorClass, 2, "VCName,CompCode")
