#include "tables/purchasing/PurOrders.h"

LEDGER_DEFINE_TABLE(PurOrders, 1, "POCode,InvCode,Color,Strength,Sizes")
