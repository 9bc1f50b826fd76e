// Bank journal lines: a debit or credit on one account at a bank.
#pragma once

#include "tables/record.h"

#define LEDGER_ACBankKeepings_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(ABKCode, 20) \
  TEXT(Description, 50) \
  TEXT(BankCode, 70) \
  TEXT(BankAccount, 70) \
  TEXT(ExchName, 8) \
  DOUBLE(ExchRate) \
  DOUBLE(Dr) \
  DOUBLE(Cr) \
  TEXT(Memo, 30) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(ACBankKeepings, 1, "")
