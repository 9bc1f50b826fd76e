// Lines of fee documents; read also by document, item and variant.
#pragma once

#include "tables/record.h"

#define LEDGER_MovingFees_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(MFCode, 20) \
  TEXT(PersonCode, 16) \
  TEXT(InvCode, 30) \
  DOUBLE(Qty) \
  DOUBLE(UnitPrice) \
  DOUBLE(SumPrice) \
  DOUBLE(Discount) \
  DOUBLE(UnitFee) \
  DOUBLE(SumFee) \
  TEXT(Memo1, 100) \
  LONG(Batch) \
  TEXT(Color, 20) \
  TEXT(Strength, 20) \
  TEXT(Sizes, 20) \
  TEXT(WhCode, 16) \
  TEXT(AUnit, 30) \
  DOUBLE(AQty) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(MovingFees, 1, "MFCode,InvCode,Color,Strength,Sizes")
