#include "tables/distribution/SaleDistributions.h"

LEDGER_DEFINE_TABLE(SaleDistributions)
