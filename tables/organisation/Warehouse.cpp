#include "tables/organisation/Warehouse.h"

LEDGER_DEFINE_TABLE(Warehouse)
