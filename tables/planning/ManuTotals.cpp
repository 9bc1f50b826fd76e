#include "tables/planning/ManuTotals.h"

LEDGER_DEFINE_TABLE(ManuTotals, 1, "MTCode,InvCode1,Color,Strength,Sizes")
