// The customer file of each company.
#pragma once

#include "tables/record.h"

#define LEDGER_Customer_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(CusCode, 34) \
  TEXT(CompCode, 16) \
  TEXT(CusName, 60) \
  TEXT(CusShort, 30) \
  TEXT(CCCode, 16) \
  TEXT(DistCode, 16) \
  TEXT(TradeCode, 16) \
  TEXT(Address, 200) \
  TEXT(PostCode, 16) \
  TEXT(RegCode, 18) \
  TEXT(Bank, 70) \
  TEXT(Account, 70) \
  TEXT(DevDate, 20) \
  TEXT(LegelPerson, 30) \
  TEXT(cuspassword, 20) \
  TEXT(Email, 100) \
  TEXT(Web, 100) \
  TEXT(ContactPerson, 100) \
  TEXT(Phone, 40) \
  TEXT(Fax, 70) \
  TEXT(BP, 70) \
  TEXT(BusPerson, 30) \
  TEXT(CellPhone, 40) \
  DOUBLE(DisRate) \
  TEXT(CreGrade, 6) \
  DOUBLE(CreLine) \
  TEXT(CreDate, 20) \
  TEXT(PayCode, 16) \
  TEXT(OutAddress, 200) \
  TEXT(OutType, 10) \
  TEXT(HeadCode, 16) \
  TEXT(WhCode, 16) \
  TEXT(DepCode, 34) \
  DOUBLE(ARMoney) \
  TEXT(LastDate, 20) \
  DOUBLE(LastMoney) \
  TEXT(LRDate, 20) \
  DOUBLE(LRMoney) \
  TEXT(Products, 250) \
  TEXT(StartDate, 20) \
  TEXT(EndDate, 20) \
  LONG(Frequency) \
  TEXT(Maker, 20) \
  TEXT(Changer, 20) \
  TEXT(Memo, 100) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS_POSTED(Customer, 2, "CompCode,CusName", "ARMoney,LRMoney,LastMoney,LastDate")
