#include "tables/accounting/AccountLink.h"

LEDGER_DEFINE_TABLE(AccountLink)
