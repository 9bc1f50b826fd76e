#include "tables/organisation/Warehouses.h"

LEDGER_DEFINE_TABLE(Warehouses)
