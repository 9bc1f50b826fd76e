// The training that the employees attended: one row per course, employee and company.
#pragma once

#include "tables/personnel/PersonnelColumns.h"
#include "tables/record.h"

#define LEDGER_HREmplyTrain_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(TrainCode, 16) \
  TEXT(PersonCode, 16) \
  TEXT(CompCode, 16) \
  LEDGER_TRAINING_COURSE_COLUMNS(TEXT, LONG, 60) \
  TEXT(sPersonMemo, 50) \
  TEXT(EnterDate, 50) \
  TEXT(ChangeDate, 50) \
  TEXT(Maker, 20) \
  TEXT(Changer, 20) \
  LONG(Status) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(HREmplyTrain, 3, "")
