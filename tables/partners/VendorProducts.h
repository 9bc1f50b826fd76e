// A vendor's supply terms for an item, shared by all companies.
#pragma once

#include "tables/record.h"

#define LEDGER_VendorProducts_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(VenCode, 34) \
  TEXT(InvCode, 30) \
  DOUBLE(MaxSupply) \
  DOUBLE(SumProbation) \
  DOUBLE(SumPassable) \
  DOUBLE(LatestRate) \
  DOUBLE(LatestPrice) \
  BOOL(IncludeTax) \
  DOUBLE(ShipCostRoad) \
  DOUBLE(ShipCostRail) \
  DOUBLE(ShipCostOther) \
  TEXT(Package, 30) \
  TEXT(Memo, 250) \
  TEXT(ProducerCode, 16) \
  TEXT(ProducerName, 50) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(VendorProducts, 2, "")
