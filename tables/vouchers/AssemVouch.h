// Assembly vouchers: one header per voucher, its lines in AssemVouchs.
#pragma once

#include "tables/record.h"

// Status is a LONG, as in the other voucher headers, whereas the vehicle tables hold theirs as
// TEXT.
#define LEDGER_AssemVouch_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(ASVCode, 20) \
  TEXT(VouchType, 8) \
  TEXT(PSCode, 20) \
  TEXT(CompCode, 16) \
  TEXT(DepCode, 34) \
  TEXT(PersonCode, 16) \
  TEXT(RICode, 20) \
  TEXT(ROCode, 20) \
  DOUBLE(Expense) \
  TEXT(Memo, 30) \
  TEXT(Accounter, 20) \
  TEXT(EnterDate, 20) \
  TEXT(ChangeDate, 50) \
  TEXT(Maker, 20) \
  TEXT(Verifier, 250) \
  TEXT(Changer, 20) \
  LONG(Status) \
  TEXT(updatetime, 20)

// The key is ASVCode, which AssemVouchs repeats at the same size of 20.
LEDGER_RECORD_CLASS(AssemVouch, 1, "")
