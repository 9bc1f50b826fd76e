#include "tables/distribution/SaleQuotes.h"

LEDGER_DEFINE_TABLE(SaleQuotes)
