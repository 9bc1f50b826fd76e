#include "tables/distribution/PriceChanges.h"

LEDGER_DEFINE_TABLE(PriceChanges)
