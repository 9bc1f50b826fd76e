// Stock balance of each item in each warehouse of each company: good and defective
// quantity, moving average cost and the costs of the current FIFO and FILO layers. Rows of
// the pseudo-warehouses "SaleOrder", "PurOrder" and "ManuOrder" hold open-order quantities.
#pragma once

#include "tables/record.h"

#define LEDGER_CurrentStock_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(CompCode, 16) \
  TEXT(WhCode, 16) \
  TEXT(InvCode, 30) \
  DOUBLE(Qty) \
  DOUBLE(BadQty) \
  DOUBLE(InitialQty) \
  DOUBLE(SalePrice) \
  DOUBLE(RefCost) \
  DOUBLE(RefPrice) \
  DOUBLE(LeastPrice) \
  DOUBLE(FIFOCost) \
  DOUBLE(FILOCost) \
  TEXT(ProducerCode, 20) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS_POSTED(CurrentStock, 3, "", "Qty,BadQty,RefCost,FIFOCost,FILOCost")
