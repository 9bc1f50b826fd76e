// Overstock vouchers of a company and warehouse: one header per voucher, its lines in
// OverStockVouchs.
#pragma once

#include "tables/record.h"

#define LEDGER_OverStockVouch_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(OSVCode, 20) \
  TEXT(CompCode, 16) \
  TEXT(DepCode, 34) \
  TEXT(PersonCode, 16) \
  TEXT(WhCode, 16) \
  TEXT(Memo, 30) \
  TEXT(EnterDate, 20) \
  TEXT(ChangeDate, 50) \
  TEXT(Maker, 20) \
  TEXT(Verifier, 250) \
  TEXT(Changer, 20) \
  TEXT(Accounter, 20) \
  LONG(Status) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(OverStockVouch, 1, "")
