#include "tables/organisation/Expense.h"

LEDGER_DEFINE_TABLE(Expense)
