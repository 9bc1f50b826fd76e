#include "tables/accounting/ACBankKeeping.h"

LEDGER_DEFINE_TABLE(ACBankKeeping)
