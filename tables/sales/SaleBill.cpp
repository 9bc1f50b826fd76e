/*
 * Defines the SaleBill table, keyed by SBCode, in one source file.
 */
#include "tables/sales/SaleBill.h"

LEDGER_DEFINE_TABLE(SaleBill)
