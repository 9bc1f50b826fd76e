#include "tables/items/InventoryVendor.h"

LEDGER_DEFINE_TABLE(InventoryVendor)
