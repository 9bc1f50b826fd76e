#include "tables/distribution/MovingFees.h"

LEDGER_DEFINE_TABLE(MovingFees)
