#include "tables/accounting/ACVouchers.h"

LEDGER_DEFINE_TABLE(ACVouchers)
