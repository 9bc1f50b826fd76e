#include "tables/distribution/MovingFee.h"

LEDGER_DEFINE_TABLE(MovingFee)
