#include "tables/distribution/SalePlans.h"

LEDGER_DEFINE_TABLE(SalePlans)
