#include "tables/purchasing/RebatePurs.h"

LEDGER_DEFINE_TABLE(RebatePurs, 1, "RPCode,InvCode,Color,Strength,Sizes")
