// Lines of the stock-count vouchers. Each quantity is held twice, under its own name and
// under that name with a leading C (Qty and CQty); the column maps tell them apart by the
// comma before each name.
#pragma once

#include "tables/record.h"

#define LEDGER_CheckVouchs_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(CVCode, 20) \
  TEXT(InvCode, 30) \
  TEXT(RIKey, 20) \
  DOUBLE(Qty) \
  DOUBLE(CQty) \
  DOUBLE(BadQty) \
  DOUBLE(CBadQty) \
  DOUBLE(InitialQty) \
  DOUBLE(CInitialQty) \
  TEXT(Batch1, 20) \
  TEXT(Reason, 20) \
  TEXT(ValidDate, 20) \
  DOUBLE(SalePrice) \
  DOUBLE(RefCost) \
  DOUBLE(RefPrice) \
  DOUBLE(LeastPrice) \
  TEXT(Color, 20) \
  TEXT(Strength, 20) \
  TEXT(Sizes, 20) \
  TEXT(Position, 50) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(CheckVouchs, 1, "")
