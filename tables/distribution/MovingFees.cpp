#include "tables/distribution/MovingFees.h"

LEDGER_DEFINE_TABLE(MovingFees, 1, "MFCode,InvCode,Color,Strength,Sizes")
