#include "tables/personnel/HRPostChange.h"

LEDGER_DEFINE_TABLE(HRPostChange)
