#include "tables/items/Inventory.h"

LEDGER_DEFINE_TABLE(Inventory)
