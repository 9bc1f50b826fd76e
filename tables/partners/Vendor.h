// The vendor file of each company.
#pragma once

#include "tables/record.h"

#define LEDGER_Vendor_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(VenCode, 34) \
  TEXT(CompCode, 16) \
  TEXT(VenName, 60) \
  TEXT(VenShort, 30) \
  TEXT(VCCode, 16) \
  TEXT(DistCode, 16) \
  TEXT(TradeCode, 16) \
  TEXT(Address, 200) \
  TEXT(PostCode, 16) \
  TEXT(RegCode, 18) \
  TEXT(Bank, 70) \
  TEXT(Account, 70) \
  TEXT(DevDate, 20) \
  TEXT(LegelPerson, 10) \
  TEXT(ContactPerson, 100) \
  TEXT(Phone, 40) \
  TEXT(Fax, 70) \
  TEXT(Email, 100) \
  TEXT(Web, 100) \
  TEXT(BP, 70) \
  TEXT(BusPerson, 30) \
  TEXT(CellPhone, 40) \
  DOUBLE(DisRate) \
  TEXT(CreGrade, 6) \
  DOUBLE(CreLine) \
  TEXT(CreDate, 20) \
  TEXT(PayCode, 16) \
  TEXT(InAddress, 200) \
  TEXT(InType, 10) \
  TEXT(HeadCode, 16) \
  TEXT(WhCode, 16) \
  TEXT(DepCode, 34) \
  DOUBLE(APMoney) \
  TEXT(LastDate, 20) \
  DOUBLE(LastMoney) \
  TEXT(LRDate, 20) \
  DOUBLE(LRMoney) \
  TEXT(StartDate, 20) \
  TEXT(EndDate, 20) \
  LONG(Frequency) \
  BOOL(Tax) \
  TEXT(Products, 250) \
  TEXT(Maker, 20) \
  TEXT(Changer, 20) \
  TEXT(Memo, 200) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS_POSTED(Vendor, 2, "CompCode,VenName", "APMoney")
