// Sales opportunities, laid out as the sales histories.
#pragma once

#include "tables/record.h"

#define LEDGER_CRMSaleOpp_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(OppCode, 20) \
  TEXT(CusCode, 34) \
  TEXT(CusName, 60) \
  TEXT(CusShort, 30) \
  TEXT(Address, 200) \
  TEXT(PostCode, 16) \
  TEXT(ContPerson, 100) \
  TEXT(Phone, 40) \
  TEXT(Fax, 20) \
  TEXT(BP, 20) \
  TEXT(CellPhone, 40) \
  TEXT(Email, 100) \
  TEXT(Web, 100) \
  TEXT(PersonCode, 16) \
  TEXT(CompCode, 16) \
  TEXT(DepCode, 34) \
  TEXT(SaleSubject, 100) \
  TEXT(RelatedDoc, 150) \
  TEXT(Memo, 100) \
  TEXT(BusType, 20) \
  TEXT(EnterDate, 20) \
  TEXT(ChangeDate, 50) \
  TEXT(Maker, 20) \
  TEXT(Verifier, 20) \
  TEXT(Changer, 20) \
  LONG(Status) \
  DOUBLE(Total) \
  DOUBLE(Executed) \
  DOUBLE(Discount) \
  TEXT(Tmp1, 20) \
  TEXT(Tmp2, 20) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(CRMSaleOpp, 1, "")
