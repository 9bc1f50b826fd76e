#include "tables/sales/RebateSales.h"

LEDGER_DEFINE_TABLE(RebateSales)
