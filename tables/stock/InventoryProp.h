// Prices, costs, stock levels and handling switches of each item per company, kept beside
// the item master.
#pragma once

#include "tables/record.h"

// InvCode and CompCode must stay the first two columns, since the key is read from the front of
// this list. A column inserted before them would silently become part of the primary key of newly
// created tables.
#define LEDGER_InventoryProp_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(InvCode, 30) \
  TEXT(CompCode, 16) \
  TEXT(VenCode, 34) \
  TEXT(ProducerCode, 20) \
  DOUBLE(ExchRate) \
  DOUBLE(TaxRate) \
  DOUBLE(SalePrice1) \
  DOUBLE(SalePrice2) \
  DOUBLE(SalePrice3) \
  DOUBLE(SalePrice4) \
  DOUBLE(SalePrice5) \
  TEXT(SalePMemo1, 30) \
  TEXT(SalePMemo2, 30) \
  TEXT(SalePMemo3, 30) \
  TEXT(SalePMemo4, 30) \
  TEXT(SalePMemo5, 30) \
  DOUBLE(Qty) \
  DOUBLE(SalePrice) \
  DOUBLE(RefCost) \
  DOUBLE(RefPrice) \
  DOUBLE(LeastPrice) \
  DOUBLE(MostPrice) \
  DOUBLE(NewCost) \
  DOUBLE(StandCost) \
  DOUBLE(LMaterialCost) \
  DOUBLE(LLaborCost) \
  DOUBLE(LMakingCost) \
  DOUBLE(LOverHeadCost) \
  DOUBLE(CMaterialCost) \
  DOUBLE(CLaborCost) \
  DOUBLE(CMakingCost) \
  DOUBLE(COverHeadCost) \
  DOUBLE(Advance) \
  DOUBLE(BatchQty) \
  DOUBLE(OverStock) \
  DOUBLE(SafeSum) \
  DOUBLE(TopSum) \
  DOUBLE(LowSum) \
  DOUBLE(ColorSafeSum) \
  DOUBLE(ColorTopSum) \
  DOUBLE(ColorLowSum) \
  DOUBLE(SizeSafeSum) \
  DOUBLE(SizeTopSum) \
  DOUBLE(SizeLowSum) \
  DOUBLE(StrengthSafeSum) \
  DOUBLE(StrengthTopSum) \
  DOUBLE(StrengthLowSum) \
  TEXT(ABC, 1) \
  TEXT(StartDate, 20) \
  TEXT(EndDate, 20) \
  LONG(Status) \
  BOOL(QualityFlag) \
  BOOL(BatchFlag) \
  BOOL(OverStockFlag) \
  BOOL(ColorFlag) \
  BOOL(StrengthFlag) \
  BOOL(SizeFlag) \
  TEXT(EarnType, 5) \
  DOUBLE(EarnRate) \
  TEXT(Batch, 20) \
  TEXT(ProcessCode, 16) \
  BOOL(PositionFlag) \
  TEXT(Position, 20) \
  TEXT(WhCode, 16) \
  TEXT(updatetime, 20)

// The 2 gives PRIMARY KEY ("InvCode", "CompCode") on SQLite. WhCode and Position are ordinary
// columns here, so an item has one row per company, not one per warehouse. CurrentStock orders its
// key differently, with CompCode first and InvCode last, so key values cannot be passed between
// the two by position.
LEDGER_RECORD_CLASS(InventoryProp, 2, "")
