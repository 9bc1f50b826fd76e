#include "tables/distribution/SaleQuote.h"

LEDGER_DEFINE_TABLE(SaleQuote)
