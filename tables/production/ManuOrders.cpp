#include "tables/production/ManuOrders.h"

LEDGER_DEFINE_TABLE(ManuOrders, 1, "MOCode,InvCode,Color,Strength,Sizes")
