// The banks at which each company keeps accounts; read by name, the name comes first.
#pragma once

#include "tables/record.h"

#define LEDGER_ACBank_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(BankCode, 70) \
  TEXT(CompCode, 16) \
  TEXT(BankName, 70) \
  TEXT(Contact, 12) \
  TEXT(Phone, 40) \
  TEXT(Address, 30) \
  TEXT(ExchName, 8) \
  TEXT(Memo, 20) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(ACBank, 2, "BankName,CompCode")
