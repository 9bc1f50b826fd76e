#include "tables/sales/RebateSale.h"

LEDGER_DEFINE_TABLE(RebateSale)
