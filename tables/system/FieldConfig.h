// Field layouts of the client programs: one row per field of a table layout.
#pragma once

#include "tables/record.h"

#define LEDGER_FieldConfig_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(TableName, 30) \
  TEXT(TableIndex, 50) \
  TEXT(field, 20) \
  TEXT(show, 5) \
  TEXT(type, 50) \
  TEXT(val, 100) \
  LONG(col) \
  LONG(colsize) \
  LONG(row) \
  LONG(rowsize) \
  TEXT(halign, 5) \
  TEXT(valign, 5) \
  TEXT(font, 50) \
  LONG(fontsize) \
  TEXT(prop, 50) \
  LONG(textcolor) \
  LONG(backcolor) \
  TEXT(title, 100) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(FieldConfig, 3, "")
