#include "tables/items/InventoryCustomer.h"

LEDGER_DEFINE_TABLE(InventoryCustomer)
