// Lines of sales forecasts: the columns of SalePlans; read also by forecast and item.
#pragma once

#include "tables/distribution/SalePlans.h"
#include "tables/record.h"

#define LEDGER_SaleForecasts_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  LEDGER_SalePlans_COLUMNS(TEXT, LONG, DOUBLE, BOOL)

LEDGER_RECORD_CLASS(SaleForecasts, 1, "SPCode,InvCode")
