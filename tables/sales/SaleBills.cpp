#include "tables/sales/SaleBills.h"

LEDGER_DEFINE_TABLE(SaleBills, 1, "SBCode,WhCode,InvCode,Color,Strength,Sizes")
