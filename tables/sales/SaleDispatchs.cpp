/*
 * Defines the SaleDispatchs table, whose primary key is the line's IDKey.
 */
#include "tables/sales/SaleDispatchs.h"

LEDGER_DEFINE_TABLE(SaleDispatchs)
