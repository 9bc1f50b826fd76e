// Shipping methods of each company.
#pragma once

#include "tables/record.h"

#define LEDGER_Shipping_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(ShipCode, 16) \
  TEXT(CompCode, 16) \
  TEXT(ShipName, 20) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(Shipping, 2, "ShipName,CompCode")
