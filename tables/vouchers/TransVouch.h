// Transfer vouchers between warehouses: one header per voucher, its lines in TransVouchs.
#pragma once

#include "tables/record.h"

#define LEDGER_TransVouch_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(TVCode, 20) \
  TEXT(OWhCode, 16) \
  TEXT(IWhCode, 16) \
  TEXT(ODepCode, 34) \
  TEXT(IDepCode, 34) \
  TEXT(ROCode, 20) \
  TEXT(RICode, 20) \
  TEXT(PersonCode, 16) \
  TEXT(CompCode, 16) \
  TEXT(Memo, 30) \
  TEXT(EnterDate, 20) \
  TEXT(ChangeDate, 50) \
  TEXT(Maker, 20) \
  TEXT(Verifier, 250) \
  TEXT(Changer, 20) \
  TEXT(Accounter, 20) \
  LONG(Status) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(TransVouch, 1, "")
