#include "tables/distribution/SaleForecast.h"

LEDGER_DEFINE_TABLE(SaleForecast)
