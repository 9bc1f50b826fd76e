#include "tables/purchasing/PurBills.h"

LEDGER_DEFINE_TABLE(PurBills, 1, "PBCode,InvCode,Color,Strength,Sizes")
