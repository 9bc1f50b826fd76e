// The columns that every account-balance table (ACSum and its six siblings by check
// item, customer, department, department and check item, person and vendor) carries
// after its key, described once. Each balance table's column list is its key columns
// followed by LEDGER_BALANCE_COLUMNS, so the 54 amounts stand in the same order, under
// the same names, in every one of them.
#pragma once

// The 54 amounts: the opening debit and credit balances and the debits and credits of
// each of the twelve periods, then the totals.
#define LEDGER_BALANCE_AMOUNTS(DOUBLE) \
  DOUBLE(DrBegin1)  DOUBLE(CrBegin1)  DOUBLE(Dr1)  DOUBLE(Cr1) \
  DOUBLE(DrBegin2)  DOUBLE(CrBegin2)  DOUBLE(Dr2)  DOUBLE(Cr2) \
  DOUBLE(DrBegin3)  DOUBLE(CrBegin3)  DOUBLE(Dr3)  DOUBLE(Cr3) \
  DOUBLE(DrBegin4)  DOUBLE(CrBegin4)  DOUBLE(Dr4)  DOUBLE(Cr4) \
  DOUBLE(DrBegin5)  DOUBLE(CrBegin5)  DOUBLE(Dr5)  DOUBLE(Cr5) \
  DOUBLE(DrBegin6)  DOUBLE(CrBegin6)  DOUBLE(Dr6)  DOUBLE(Cr6) \
  DOUBLE(DrBegin7)  DOUBLE(CrBegin7)  DOUBLE(Dr7)  DOUBLE(Cr7) \
  DOUBLE(DrBegin8)  DOUBLE(CrBegin8)  DOUBLE(Dr8)  DOUBLE(Cr8) \
  DOUBLE(DrBegin9)  DOUBLE(CrBegin9)  DOUBLE(Dr9)  DOUBLE(Cr9) \
  DOUBLE(DrBegin10) DOUBLE(CrBegin10) DOUBLE(Dr10) DOUBLE(Cr10) \
  DOUBLE(DrBegin11) DOUBLE(CrBegin11) DOUBLE(Dr11) DOUBLE(Cr11) \
  DOUBLE(DrBegin12) DOUBLE(CrBegin12) DOUBLE(Dr12) DOUBLE(Cr12) \
  DOUBLE(DrSum)     DOUBLE(CrSum) \
  DOUBLE(DrInitial) DOUBLE(CrInitial) \
  DOUBLE(DrYearSum) DOUBLE(CrYearSum)

// The 57 columns after the key: the currency, the amounts, the memo and the time stamp.
#define LEDGER_BALANCE_COLUMNS(TEXT, DOUBLE) \
  TEXT(ExchName, 8) \
  LEDGER_BALANCE_AMOUNTS(DOUBLE) \
  TEXT(Memo, 30) \
  TEXT(updatetime, 20)
