/*
 * Defines the PurOrders line table; RecvQty and RecvMoney are its posted columns.
 */
#include "tables/purchasing/PurOrders.h"

LEDGER_DEFINE_TABLE(PurOrders)
