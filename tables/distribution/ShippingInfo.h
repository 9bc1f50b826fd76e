// Shipping records, one per shipment; read also by company, shipping code, shipping date
// and shipment number.
#pragma once

#include "tables/record.h"

#define LEDGER_ShippingInfo_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(ShipInfoCode, 20) \
  TEXT(CompCode, 16) \
  TEXT(DepCode, 34) \
  TEXT(PersonCode, 16) \
  TEXT(ShipCode, 16) \
  TEXT(ShipDate, 20) \
  LONG(ShipNum) \
  TEXT(ShipAddress, 200) \
  DOUBLE(ShipExpense) \
  TEXT(ArriveDate, 20) \
  TEXT(Memo, 200) \
  TEXT(Driver, 20) \
  TEXT(EnterDate, 20) \
  TEXT(ChangeDate, 50) \
  TEXT(Maker, 20) \
  TEXT(Verifier, 250) \
  TEXT(Changer, 20) \
  TEXT(Status, 20) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(ShippingInfo, 1, "CompCode,ShipCode,ShipDate,ShipNum")
