#include "tables/items/InventoryCustomer.h"

LEDGER_DEFINE_TABLE(InventoryCustomer, 2, "InvCusName,CompCode")
