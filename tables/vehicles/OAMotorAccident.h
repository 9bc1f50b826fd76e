// The accidents of the vehicles, one row per accident. The rating column is spelt SaftyRating,
// as the table has it.
#pragma once

#include "tables/record.h"

#define LEDGER_OAMotorAccident_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(MotorCode, 16) \
  TEXT(DriverCode, 16) \
  TEXT(HappenDate, 30) \
  TEXT(HappenReason, 250) \
  TEXT(HandleProcess, 250) \
  TEXT(SaftyRating, 20) \
  DOUBLE(Damage) \
  TEXT(Memo, 250) \
  TEXT(CompCode, 16) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(OAMotorAccident, 1, "")
