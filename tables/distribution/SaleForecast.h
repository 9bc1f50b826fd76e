// Headers of sales forecasts: the columns of SalePlan. The lines are in SaleForecasts.
#pragma once

#include "tables/distribution/SalePlan.h"
#include "tables/record.h"

#define LEDGER_SaleForecast_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  LEDGER_SalePlan_COLUMNS(TEXT, LONG, DOUBLE, BOOL)

LEDGER_RECORD_CLASS(SaleForecast, 1, "")
