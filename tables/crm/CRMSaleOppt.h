// The log lines of a sales opportunity; a log text has no length limit.
#pragma once

#include "tables/record.h"

#define LEDGER_CRMSaleOppt_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(OppCode, 20) \
  TEXT(SaleLog, 0) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(CRMSaleOppt, 1, "")
