#include "tables/organisation/BusType.h"

LEDGER_DEFINE_TABLE(BusType, 2, "BusName,CompCode")
