#include "tables/distribution/SaleDistribution.h"

LEDGER_DEFINE_TABLE(SaleDistribution)
