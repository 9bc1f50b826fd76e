#include "tables/personnel/HRRewPun.h"

LEDGER_DEFINE_TABLE(HRRewPun)
