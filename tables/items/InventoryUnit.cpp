#include "tables/items/InventoryUnit.h"

LEDGER_DEFINE_TABLE(InventoryUnit)
