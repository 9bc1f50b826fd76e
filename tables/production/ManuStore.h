// The headers of production stores: the finished goods of a production order taken into
// a warehouse.
#pragma once

#include "tables/record.h"

#define LEDGER_ManuStore_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(MSCode, 20) \
  TEXT(VouchType, 8) \
  TEXT(ManuType, 8) \
  TEXT(BusType, 20) \
  TEXT(ExtCode, 20) \
  TEXT(MOCode, 20) \
  TEXT(QCCode, 20) \
  TEXT(RDRCode, 20) \
  TEXT(CompCode, 16) \
  TEXT(DepCode, 34) \
  TEXT(PersonCode, 16) \
  TEXT(Batch, 20) \
  TEXT(Handler, 20) \
  TEXT(Memo, 30) \
  TEXT(EnterDate, 20) \
  TEXT(ChangeDate, 50) \
  TEXT(Maker, 20) \
  TEXT(Verifier, 250) \
  TEXT(Changer, 20) \
  TEXT(Qualifier, 20) \
  LONG(Status) \
  TEXT(DefineA, 50) \
  TEXT(DefineB, 50) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(ManuStore, 1, "")
