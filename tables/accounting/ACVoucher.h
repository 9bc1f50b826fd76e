// Accounting voucher headers; the lines are ACVouchers rows carrying the ACVCode.
// The verifier's column is spelt Verifer, as the databases have it; Year is a text.
#pragma once

#include "tables/record.h"

#define LEDGER_ACVoucher_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(ACVCode, 20) \
  TEXT(CompCode, 16) \
  TEXT(VouchType, 8) \
  TEXT(ExtCode, 20) \
  TEXT(ExtID, 12) \
  TEXT(Period, 12) \
  TEXT(Year, 5) \
  TEXT(EnterDate, 20) \
  TEXT(ChangeDate, 20) \
  TEXT(Accountant, 10) \
  TEXT(Source, 10) \
  TEXT(Cashier, 20) \
  TEXT(Maker, 20) \
  TEXT(Verifer, 20) \
  TEXT(Changer, 20) \
  LONG(Status) \
  TEXT(Memo, 30) \
  BOOL(BookFlag) \
  LONG(Valid) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(ACVoucher, 1, "")
