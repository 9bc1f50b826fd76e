// Lines of export declarations; read also by declaration, item and variant.
#pragma once

#include "tables/record.h"

#define LEDGER_ExportDeclares_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(EDCode, 20) \
  TEXT(Project, 12) \
  TEXT(InvCode, 30) \
  DOUBLE(Qty) \
  DOUBLE(Price) \
  TEXT(Destination, 100) \
  TEXT(ExchName, 8) \
  DOUBLE(Tax) \
  TEXT(Color, 20) \
  TEXT(Strength, 20) \
  TEXT(Sizes, 20) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(ExportDeclares, 1, "EDCode,InvCode,Color,Strength,Sizes")
