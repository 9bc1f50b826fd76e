#include "tables/accounting/ACBankKeepings.h"

LEDGER_DEFINE_TABLE(ACBankKeepings)
