#include "tables/planning/ManuIMR.h"

LEDGER_DEFINE_TABLE(ManuIMR, 1, "CompCode,Period")
