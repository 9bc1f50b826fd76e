#include "tables/personnel/HRPersonDetail.h"

LEDGER_DEFINE_TABLE(HRPersonDetail)
