#include "tables/planning/ManuCompute.h"

LEDGER_DEFINE_TABLE(ManuCompute)
