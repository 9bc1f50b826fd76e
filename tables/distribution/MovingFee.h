// Headers of fee documents, tied to a sales order or dispatch or to a purchase order or
// arrival; the lines are in MovingFees.
#pragma once

#include "tables/record.h"

#define LEDGER_MovingFee_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(MFCode, 20) \
  TEXT(VouchType, 8) \
  TEXT(BusType, 20) \
  TEXT(SaleType, 8) \
  TEXT(PurType, 8) \
  TEXT(ExtCode, 20) \
  TEXT(CompCode, 16) \
  TEXT(DepCode, 34) \
  TEXT(SOCode, 20) \
  TEXT(SDCode, 20) \
  TEXT(POCode, 20) \
  TEXT(PACode, 20) \
  TEXT(CusCode, 34) \
  TEXT(VenCode, 34) \
  TEXT(PayCode, 16) \
  DOUBLE(TaxRate) \
  DOUBLE(FeeRate) \
  DOUBLE(FeeTotal) \
  TEXT(EnterDate, 20) \
  TEXT(ChangeDate, 50) \
  TEXT(Maker, 20) \
  TEXT(Verifier, 250) \
  TEXT(Changer, 20) \
  LONG(Status) \
  TEXT(Memo, 100) \
  TEXT(ShippingInfo, 100) \
  TEXT(UpDown, 20) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(MovingFee, 1, "")
