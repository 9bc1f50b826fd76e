#include "tables/personnel/HRResult.h"

LEDGER_DEFINE_TABLE(HRResult)
