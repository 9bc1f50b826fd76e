#include "tables/sales/SaleDispatchs.h"

LEDGER_DEFINE_TABLE(SaleDispatchs, 1, "SDCode,WhCode,InvCode,Color,Strength,Sizes")
