#include "tables/accounting/ACVoucherType.h"

LEDGER_DEFINE_TABLE(ACVoucherType)
