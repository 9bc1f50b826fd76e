// The training courses, each named by its code alone across the companies; the trainer is
// kept at any length.
#pragma once

#include "tables/personnel/PersonnelColumns.h"
#include "tables/record.h"

#define LEDGER_HRTrain_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(TrainCode, 16) \
  LEDGER_TRAINING_COURSE_COLUMNS(TEXT, LONG, 0) \
  TEXT(sMemo, 50) \
  TEXT(EnterDate, 50) \
  TEXT(ChangeDate, 50) \
  TEXT(Maker, 20) \
  TEXT(Verifier, 250) \
  TEXT(Changer, 20) \
  LONG(Status) \
  TEXT(CompCode, 16) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(HRTrain, 1, "")
