// The debit and credit lines of accounting vouchers; a line's company is its voucher's.
#pragma once

#include "tables/record.h"

#define LEDGER_ACVouchers_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(ACVCode, 20) \
  TEXT(Description, 50) \
  TEXT(AccountCode, 70) \
  TEXT(AccountContra, 80) \
  TEXT(CheckCode, 34) \
  TEXT(DepCode, 34) \
  TEXT(CusCode, 34) \
  TEXT(VenCode, 34) \
  TEXT(PersonCode, 16) \
  DOUBLE(Dr) \
  DOUBLE(Cr) \
  BOOL(RecordFlag) \
  TEXT(Memo1, 30) \
  TEXT(ExchName, 8) \
  DOUBLE(ExchRate) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(ACVouchers, 1, "")
