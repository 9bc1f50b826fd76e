#include "tables/accounting/ACVoucher.h"

LEDGER_DEFINE_TABLE(ACVoucher)
