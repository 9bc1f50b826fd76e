#include "tables/production/WTArrivals.h"

LEDGER_DEFINE_TABLE(WTArrivals, 1, "WACode,InvCode,Color,Strength,Sizes")
