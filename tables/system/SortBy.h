// Parameter rows of statements and cursors, keyed by three text and number pairs.
#pragma once

#include "tables/record.h"

#define LEDGER_SortBy_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(key1, 50) \
  DOUBLE(num1) \
  TEXT(key2, 50) \
  DOUBLE(num2) \
  TEXT(key3, 50) \
  DOUBLE(num3) \
  TEXT(content1, 50) \
  TEXT(content2, 50) \
  TEXT(content3, 50) \
  TEXT(content4, 50) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(SortBy, 6, "")
