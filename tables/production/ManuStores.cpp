#include "tables/production/ManuStores.h"

LEDGER_DEFINE_TABLE(ManuStores, 1, "MSCode,InvCode,Color,Strength,Sizes")
