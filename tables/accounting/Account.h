// The chart of accounts of each company.
#pragma once

#include "tables/record.h"

#define LEDGER_Account_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(AccountCode, 70) \
  TEXT(CompCode, 16) \
  TEXT(AccountName, 70) \
  TEXT(Prop, 10) \
  BOOL(DrCr) \
  LONG(Grade) \
  TEXT(CClass, 14) \
  TEXT(ExchName, 8) \
  BOOL(PersonFlag) \
  BOOL(CusFlag) \
  BOOL(VenFlag) \
  BOOL(DeptFlag) \
  BOOL(ItemFlag) \
  TEXT(ItemCode, 2) \
  BOOL(br) \
  BOOL(be) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(Account, 2, "CompCode,AccountName")
