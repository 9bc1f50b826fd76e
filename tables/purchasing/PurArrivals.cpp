#include "tables/purchasing/PurArrivals.h"

LEDGER_DEFINE_TABLE(PurArrivals, 1, "PACode,InvCode,Color,Strength,Sizes")
