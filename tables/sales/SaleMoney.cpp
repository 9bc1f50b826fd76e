/*
 * Defines the SaleMoney table, with SMCode as its one key column.
 */
#include "tables/sales/SaleMoney.h"

LEDGER_DEFINE_TABLE(SaleMoney)
