#include "tables/organisation/BusType.h"

LEDGER_DEFINE_TABLE(BusType)
