// Payables to vendors: the total, what is paid (PPSum) and invoiced (PPBill) so far.
#pragma once

#include "tables/record.h"

// Lists the columns of a payable, the running figures PPSum and PPBill among them. Names used in
// the key and posted lists below must occur here, or building the table description throws.
#define LEDGER_PurPayable_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(PPCode, 20) \
  TEXT(VouchType, 8) \
  TEXT(BusType, 20) \
  TEXT(PurType, 8) \
  TEXT(ExtCode, 20) \
  TEXT(VenCode, 34) \
  TEXT(CompCode, 16) \
  TEXT(DepCode, 34) \
  TEXT(PersonCode, 16) \
  TEXT(PayCode, 16) \
  TEXT(ExchName, 8) \
  DOUBLE(ExchRate) \
  DOUBLE(TaxRate) \
  TEXT(Memo, 100) \
  DOUBLE(PPTotal) \
  DOUBLE(PPSum) \
  DOUBLE(PPBill) \
  DOUBLE(PPDiscount) \
  TEXT(POCode, 20) \
  TEXT(PACode, 20) \
  TEXT(EnterDate, 20) \
  TEXT(ChangeDate, 50) \
  TEXT(PayDate, 20) \
  TEXT(Maker, 20) \
  TEXT(Verifier, 250) \
  TEXT(Changer, 20) \
  TEXT(ReferFlag, 50) \
  LONG(Status) \
  TEXT(ItemClass, 2) \
  TEXT(ItemCode, 20) \
  TEXT(HeadCode, 16) \
  TEXT(DocCode, 20) \
  TEXT(updatetime, 20)

// The posted list is resolved to column indexes in its own order: PPBill is 16, PPSum 15 and
// Status 27, counted from zero.
LEDGER_RECORD_CLASS_POSTED(PurPayable, 1, "", "PPBill,PPSum,Status")
