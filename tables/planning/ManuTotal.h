// A production cost total: the produced item, its costs and the documents it refers to;
// its lines are the ManuTotals rows of its MTCode.
#pragma once

#include "tables/record.h"

#define LEDGER_ManuTotal_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(MTCode, 20) \
  TEXT(VouchType, 8) \
  TEXT(ManuType, 8) \
  TEXT(BusType, 20) \
  TEXT(InvCode, 30) \
  DOUBLE(Qty) \
  DOUBLE(MaterialCost) \
  DOUBLE(MakingCost) \
  DOUBLE(OtherCost) \
  DOUBLE(TotalCost) \
  TEXT(ProcessCode, 16) \
  TEXT(WhCode, 16) \
  TEXT(ExtCode, 20) \
  TEXT(MOCode, 20) \
  TEXT(QCCode, 20) \
  TEXT(RDRCodeIn, 20) \
  TEXT(RDRCodeOut, 20) \
  TEXT(CompCode, 16) \
  TEXT(DepCode, 34) \
  TEXT(PersonCode, 16) \
  TEXT(Batch, 20) \
  TEXT(Handler, 20) \
  TEXT(Memo, 30) \
  TEXT(EnterDate, 20) \
  TEXT(ChangeDate, 50) \
  TEXT(Maker, 20) \
  TEXT(Verifier, 250) \
  TEXT(Changer, 20) \
  TEXT(Qualifier, 20) \
  LONG(Status) \
  TEXT(DefineA, 50) \
  TEXT(DefineB, 50) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(ManuTotal, 1, "")
