// Payment conditions of each company: credit days and four discount steps.
#pragma once

#include "tables/record.h"

#define LEDGER_PayCondition_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(PayCode, 16) \
  TEXT(CompCode, 16) \
  TEXT(PayName, 30) \
  LONG(CreDays) \
  LONG(FaDays1) \
  LONG(FaRate1) \
  LONG(FaDays2) \
  LONG(FaRate2) \
  LONG(FaDays3) \
  LONG(FaRate3) \
  LONG(FaDays4) \
  LONG(FaRate4) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(PayCondition, 2, "PayName,CompCode")
