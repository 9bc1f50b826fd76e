#include "tables/partners/DistrictCode.h"

LEDGER_DEFINE_TABLE(DistrictCode)
