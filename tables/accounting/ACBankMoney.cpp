#include "tables/accounting/ACBankMoney.h"

LEDGER_DEFINE_TABLE(ACBankMoney)
