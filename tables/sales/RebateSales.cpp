#include "tables/sales/RebateSales.h"

LEDGER_DEFINE_TABLE(RebateSales, 1, "RSCode,InvCode,Color,Strength,Sizes")
