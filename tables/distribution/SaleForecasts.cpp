#include "tables/distribution/SaleForecasts.h"

LEDGER_DEFINE_TABLE(SaleForecasts, 1, "SPCode,InvCode")
