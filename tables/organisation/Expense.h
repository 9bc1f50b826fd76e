// Expense items of each company.
#pragma once

#include "tables/record.h"

#define LEDGER_Expense_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(ExpCode, 16) \
  TEXT(CompCode, 16) \
  TEXT(ExpName, 20) \
  TEXT(Memo, 30) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(Expense, 2, "ExpName,CompCode")
