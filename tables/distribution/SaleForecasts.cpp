#include "tables/distribution/SaleForecasts.h"

LEDGER_DEFINE_TABLE(SaleForecasts)
