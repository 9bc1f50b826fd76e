// The depreciation figures of each asset code: twelve groups of a count and six amounts.
#pragma once

#include "tables/record.h"

// Group n (1 to 12): the count, then six amounts, each name ending in the group's number.
#define LEDGER_FADeprRecord_GROUP(LONG, DOUBLE, n) \
  LONG(Count##n) DOUBLE(Value##n) DOUBLE(Depr##n) DOUBLE(Work##n) \
  DOUBLE(TotalDepr##n) DOUBLE(TotalMonth##n) DOUBLE(TotalWork##n)

#define LEDGER_FADeprRecord_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(AssetCode, 20) \
  LEDGER_FADeprRecord_GROUP(LONG, DOUBLE, 1) \
  LEDGER_FADeprRecord_GROUP(LONG, DOUBLE, 2) \
  LEDGER_FADeprRecord_GROUP(LONG, DOUBLE, 3) \
  LEDGER_FADeprRecord_GROUP(LONG, DOUBLE, 4) \
  LEDGER_FADeprRecord_GROUP(LONG, DOUBLE, 5) \
  LEDGER_FADeprRecord_GROUP(LONG, DOUBLE, 6) \
  LEDGER_FADeprRecord_GROUP(LONG, DOUBLE, 7) \
  LEDGER_FADeprRecord_GROUP(LONG, DOUBLE, 8) \
  LEDGER_FADeprRecord_GROUP(LONG, DOUBLE, 9) \
  LEDGER_FADeprRecord_GROUP(LONG, DOUBLE, 10) \
  LEDGER_FADeprRecord_GROUP(LONG, DOUBLE, 11) \
  LEDGER_FADeprRecord_GROUP(LONG, DOUBLE, 12) \
  TEXT(Changer, 20) \
  TEXT(CompCode, 16) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(FADeprRecord, 1, "")
