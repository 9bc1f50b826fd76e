// Headers of sales orders; their lines are the SaleOrders rows of the same SOCode.
#pragma once

#include "tables/record.h"

// CreateTableSql writes the columns in this order, but AddColumnSql appends one to an existing
// table after its others. Tables of different age can therefore differ in physical column order,
// and statements should name their columns.
#define LEDGER_SaleOrder_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(SOCode, 20) \
  TEXT(SaleType, 8) \
  TEXT(BusType, 20) \
  TEXT(ExtCode, 20) \
  TEXT(ContactPerson, 100) \
  TEXT(CusCode, 34) \
  TEXT(Address, 200) \
  TEXT(Phone, 40) \
  TEXT(CellPhone, 40) \
  TEXT(CompCode, 16) \
  TEXT(DepCode, 34) \
  TEXT(PersonCode, 16) \
  TEXT(ShipCode, 16) \
  TEXT(ShipAddress, 200) \
  DOUBLE(ShipCost) \
  TEXT(PayCode, 16) \
  TEXT(ExchName, 8) \
  DOUBLE(ExchRate) \
  DOUBLE(TaxRate) \
  DOUBLE(Deposit) \
  TEXT(Memo, 100) \
  TEXT(EnterDate, 20) \
  TEXT(ChangeDate, 50) \
  TEXT(PreDate, 20) \
  TEXT(Maker, 20) \
  TEXT(Verifier, 250) \
  TEXT(Changer, 20) \
  LONG(Status) \
  BOOL(Inside) \
  BOOL(CanReturn) \
  TEXT(DocCode, 20) \
  DOUBLE(SOTotal) \
  TEXT(CusNotes, 250) \
  TEXT(CompNotes, 250) \
  TEXT(ReferFlag, 50) \
  TEXT(DefineA, 50) \
  TEXT(DefineB, 50) \
  TEXT(updatetime, 20)

// The 1 makes the first listed column, SOCode, the whole primary key.
LEDGER_RECORD_CLASS(SaleOrder, 1, "")
