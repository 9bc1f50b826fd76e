#include "tables/production/WTOrders.h"

LEDGER_DEFINE_TABLE(WTOrders, 1, "WOCode,InvCode,Color,Strength,Sizes")
