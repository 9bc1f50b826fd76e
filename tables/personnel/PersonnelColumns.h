// Blocks of columns that several personnel and payroll tables share, described once.
#pragma once

// The head of a row kept about one employee under a key of its own: the row's key, then
// the employee and the company, which are ordinary columns.
#define LEDGER_EMPLOYEE_ROW_HEAD(TEXT) \
  TEXT(IDKey, 26) \
  TEXT(PersonCode, 16) \
  TEXT(CompCode, 16)

// The columns of a training course, under the same names in the courses (HRTrain) and in
// the training of each employee (HREmplyTrain). Only the trainer's maximum differs
// between the two (0: any length).
#define LEDGER_TRAINING_COURSE_COLUMNS(TEXT, LONG, trainer_length) \
  TEXT(sTrainTitle, 40) \
  TEXT(sTrainContent, 200) \
  TEXT(sBeginDate, 10) \
  TEXT(sEndDate, 10) \
  LONG(sMoney) \
  TEXT(sTrainer, trainer_length) \
  TEXT(sResult, 120)
