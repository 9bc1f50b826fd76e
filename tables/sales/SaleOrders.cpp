#include "tables/sales/SaleOrders.h"

LEDGER_DEFINE_TABLE(SaleOrders, 1, "SOCode,InvCode,Color,Strength,Sizes")
