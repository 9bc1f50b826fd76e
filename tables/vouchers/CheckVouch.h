// Stock-count vouchers: one header per voucher, its lines in CheckVouchs.
#pragma once

#include "tables/record.h"

// WhCode and Batch stand in the header, whereas AssemVouchs has them on each line; InitialFlag is
// the one BOOL.
#define LEDGER_CheckVouch_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(CVCode, 20) \
  TEXT(CompCode, 16) \
  TEXT(DepCode, 34) \
  TEXT(PersonCode, 16) \
  TEXT(RICode, 20) \
  TEXT(ROCode, 20) \
  TEXT(WhCode, 16) \
  TEXT(Batch, 20) \
  TEXT(Memo, 30) \
  TEXT(Accounter, 20) \
  TEXT(EnterDate, 20) \
  TEXT(ChangeDate, 50) \
  TEXT(Maker, 20) \
  TEXT(Verifier, 250) \
  TEXT(Changer, 20) \
  LONG(Status) \
  BOOL(InitialFlag) \
  TEXT(updatetime, 20)

// The key is CVCode, which CheckVouchs repeats at the same size of 20.
LEDGER_RECORD_CLASS(CheckVouch, 1, "")
