// The headers of arrivals of subcontracted work from outside processors.
#pragma once

#include "tables/record.h"

// Lists the columns of a subcontract arrival header. The list order is also the order of the
// values in an INSERT, which names no columns, and of the fields in a message, so moving one entry
// shifts what lands in the others.
#define LEDGER_WTArrival_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(WACode, 20) \
  TEXT(VouchType, 8) \
  TEXT(BusType, 20) \
  TEXT(PurType, 8) \
  TEXT(ExtCode, 20) \
  TEXT(RDRCode, 20) \
  TEXT(WOCode, 20) \
  TEXT(QCCode, 20) \
  TEXT(PBCode, 20) \
  TEXT(PPCode, 20) \
  TEXT(PMCode, 20) \
  TEXT(PayCode, 16) \
  TEXT(VenCode, 34) \
  TEXT(CompCode, 16) \
  TEXT(DepCode, 34) \
  TEXT(PersonCode, 16) \
  TEXT(ShipCode, 16) \
  TEXT(ShipAddress, 200) \
  DOUBLE(ShipCost) \
  TEXT(ExchName, 8) \
  DOUBLE(ExchRate) \
  DOUBLE(TaxRate) \
  BOOL(Tax) \
  BOOL(CanReturn) \
  TEXT(QVDate, 20) \
  TEXT(Memo, 100) \
  TEXT(EnterDate, 20) \
  TEXT(ChangeDate, 50) \
  TEXT(Maker, 20) \
  TEXT(Verifier, 250) \
  TEXT(Changer, 20) \
  TEXT(Qualifier, 20) \
  LONG(Status) \
  BOOL(Inside) \
  TEXT(DocCode, 20) \
  DOUBLE(PATotal) \
  TEXT(ReferFlag, 50) \
  TEXT(DefineA, 50) \
  TEXT(DefineB, 50) \
  TEXT(updatetime, 20)

// WACode alone is the key, and there is no alternate key.
LEDGER_RECORD_CLASS(WTArrival, 1, "")
