/*
 * Defines the WTOrders table from the record its own header declares.
 */
#include "tables/production/WTOrders.h"

LEDGER_DEFINE_TABLE(WTOrders)
