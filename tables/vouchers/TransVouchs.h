// Lines of the transfer vouchers: one item in one variant. The alternate key is not
// unique: a read by it answers the first line found.
#pragma once

#include "tables/record.h"

#define LEDGER_TransVouchs_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(TVCode, 20) \
  TEXT(InvCode, 30) \
  DOUBLE(Qty) \
  TEXT(RIKey, 20) \
  DOUBLE(ActlCost) \
  DOUBLE(ActlPrice) \
  DOUBLE(PlanCost) \
  DOUBLE(PlanPrice) \
  TEXT(Batch, 20) \
  TEXT(ValidDate, 20) \
  TEXT(Color, 20) \
  TEXT(Strength, 20) \
  TEXT(Sizes, 20) \
  TEXT(Position, 50) \
  TEXT(ProducerCode, 16) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(TransVouchs, 1, "TVCode,InvCode,Color,Strength,Sizes")
