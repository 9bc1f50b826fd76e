#include "tables/partners/DistrictCode.h"

LEDGER_DEFINE_TABLE(DistrictCode, 2, "CompCode,DistName")
