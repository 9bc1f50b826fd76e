// Purchase order headers; their lines are the PurOrders rows of the same POCode.
#pragma once

#include "tables/record.h"

// Lists the columns of a purchase order header. Inside and CanReturn are yes/no columns, which
// travel as 1 or 0; any other whole number received for them is turned into 1 when a message is
// read.
#define LEDGER_PurOrder_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(POCode, 20) \
  TEXT(PurType, 8) \
  TEXT(BusType, 20) \
  TEXT(ExtCode, 20) \
  TEXT(ContactPerson, 100) \
  TEXT(VenCode, 34) \
  TEXT(CompCode, 16) \
  TEXT(DepCode, 34) \
  TEXT(PersonCode, 16) \
  TEXT(ShipCode, 16) \
  TEXT(ShipAddress, 200) \
  DOUBLE(ShipCost) \
  TEXT(PayCode, 16) \
  TEXT(ExchName, 10) \
  DOUBLE(ExchRate) \
  DOUBLE(TaxRate) \
  DOUBLE(Deposit) \
  TEXT(Memo, 100) \
  TEXT(Period, 8) \
  TEXT(EnterDate, 50) \
  TEXT(ChangeDate, 50) \
  TEXT(ArriDate, 20) \
  TEXT(Maker, 20) \
  TEXT(Verifier, 250) \
  TEXT(Changer, 20) \
  LONG(Status) \
  BOOL(Inside) \
  BOOL(CanReturn) \
  TEXT(DocCode, 16) \
  DOUBLE(POTotal) \
  TEXT(ReferFlag, 50) \
  TEXT(DefineA, 50) \
  TEXT(DefineB, 50) \
  TEXT(updatetime, 20)

// POCode is the whole key, so an UPDATE finds its row by that column alone.
LEDGER_RECORD_CLASS(PurOrder, 1, "")
