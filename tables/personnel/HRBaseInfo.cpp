#include "tables/personnel/HRBaseInfo.h"

LEDGER_DEFINE_TABLE(HRBaseInfo)
