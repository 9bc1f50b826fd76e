// Headers of sales distribution documents; the lines are in SaleDistributions.
#pragma once

#include "tables/record.h"

#define LEDGER_SaleDistribution_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(SDCode, 20) \
  TEXT(VouchType, 8) \
  TEXT(BusType, 20) \
  TEXT(SaleType, 8) \
  TEXT(ExtCode, 20) \
  TEXT(RDRCode, 20) \
  TEXT(SOCode, 20) \
  TEXT(SBCode, 20) \
  TEXT(PayCode, 16) \
  TEXT(CusCode, 34) \
  TEXT(Address, 200) \
  TEXT(Phone, 40) \
  TEXT(CellPhone, 40) \
  TEXT(CompCode, 16) \
  TEXT(DepCode, 34) \
  TEXT(PersonCode, 16) \
  TEXT(ExchName, 8) \
  DOUBLE(ExchRate) \
  DOUBLE(TaxRate) \
  TEXT(ShipCode, 16) \
  TEXT(ShipDate, 20) \
  LONG(ShipNum) \
  TEXT(ShipAddress, 200) \
  DOUBLE(ShipExpense) \
  BOOL(RetFlag) \
  BOOL(CanReturn) \
  TEXT(Memo, 100) \
  TEXT(EnterDate, 20) \
  TEXT(ChangeDate, 50) \
  TEXT(Maker, 20) \
  TEXT(Verifier, 250) \
  TEXT(Changer, 20) \
  LONG(Status) \
  BOOL(Inside) \
  TEXT(DocCode, 20) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(SaleDistribution, 1, "")
