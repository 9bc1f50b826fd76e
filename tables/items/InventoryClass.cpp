#include "tables/items/InventoryClass.h"

LEDGER_DEFINE_TABLE(InventoryClass)
