// A line of a quality check (QualityCheck): an item with its checked, bad and returned quantities.
#pragma once

#include "tables/record.h"

#define LEDGER_QualityChecks_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(QCCode, 20) \
  TEXT(WhCode, 16) \
  TEXT(InvCode, 30) \
  TEXT(ExtInvCode, 30) \
  DOUBLE(Qty) \
  DOUBLE(BadQty) \
  DOUBLE(RecvQty) \
  DOUBLE(QVQty) \
  TEXT(QVMemo, 100) \
  DOUBLE(RetQty) \
  DOUBLE(UnitCost) \
  DOUBLE(Price) \
  DOUBLE(ExchPrice) \
  TEXT(Memo1, 30) \
  TEXT(Batch, 20) \
  TEXT(Color, 20) \
  TEXT(Strength, 20) \
  TEXT(Sizes, 20) \
  TEXT(Position, 50) \
  TEXT(ValidDate, 20) \
  TEXT(ProducerCode, 16) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(QualityChecks, 1, "QCCode,InvCode,Color,Strength,Sizes")
