// Driver training, one row per training; the two driver lists are kept whole, of any length.
#pragma once

#include "tables/record.h"

#define LEDGER_OAMotorTrain_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(MotorUnitCode, 16) \
  TEXT(BeginDate, 20) \
  TEXT(EndDate, 20) \
  TEXT(Content, 250) \
  TEXT(FeedBack, 250) \
  TEXT(DriverList1, 0) \
  TEXT(DriverList2, 0) \
  TEXT(Memo, 250) \
  TEXT(CompCode, 16) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(OAMotorTrain, 1, "")
