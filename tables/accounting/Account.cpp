#include "tables/accounting/Account.h"

LEDGER_DEFINE_TABLE(Account)
