// Lines of the assembly vouchers.
#pragma once

#include "tables/record.h"

// Type is a BOOL here, though OAMotor and the office tables have a TEXT column of that name.
// ASVCode carries the code of the voucher header.
#define LEDGER_AssemVouchs_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(ASVCode, 20) \
  BOOL(Type) \
  TEXT(WhCode, 16) \
  TEXT(InvCode, 30) \
  TEXT(RIKey, 20) \
  DOUBLE(Qty) \
  DOUBLE(ACost) \
  DOUBLE(APrice) \
  DOUBLE(PCost) \
  DOUBLE(PPrice) \
  TEXT(Batch, 20) \
  TEXT(Color, 20) \
  TEXT(Strength, 20) \
  TEXT(Sizes, 20) \
  TEXT(ValidDate, 20) \
  TEXT(Position, 50) \
  TEXT(updatetime, 20)

// The key is IDKey, so one voucher can hold many lines.
LEDGER_RECORD_CLASS(AssemVouchs, 1, "")
