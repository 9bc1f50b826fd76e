// The accounting voucher types of each company; read by name, the name comes first.
#pragma once

#include "tables/record.h"

#define LEDGER_ACVoucherType_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(ACVType, 8) \
  TEXT(CompCode, 16) \
  TEXT(ACVName, 20) \
  TEXT(ACVText, 50) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(ACVoucherType, 2, "ACVName,CompCode")
