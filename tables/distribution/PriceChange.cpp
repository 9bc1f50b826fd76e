#include "tables/distribution/PriceChange.h"

LEDGER_DEFINE_TABLE(PriceChange)
