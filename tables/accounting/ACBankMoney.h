// The running balance of each bank account, per currency.
#pragma once

#include "tables/record.h"

#define LEDGER_ACBankMoney_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(BankCode, 70) \
  TEXT(CompCode, 16) \
  TEXT(ExchName, 8) \
  TEXT(BankAccount, 70) \
  DOUBLE(Money) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS_POSTED(ACBankMoney, 4, "", "Money")
