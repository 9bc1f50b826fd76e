/*
 * Defines the ManuOrders line table, which also names four posted columns.
 */
#include "tables/production/ManuOrders.h"

LEDGER_DEFINE_TABLE(ManuOrders)
