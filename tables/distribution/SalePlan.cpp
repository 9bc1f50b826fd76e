#include "tables/distribution/SalePlan.h"

LEDGER_DEFINE_TABLE(SalePlan)
