/*
 * Defines the InventoryProp table, keyed by item and company.
 */
#include "tables/stock/InventoryProp.h"

LEDGER_DEFINE_TABLE(InventoryProp)
