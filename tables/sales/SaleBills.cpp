/*
 * Defines the SaleBills table, where IDKey alone identifies a line.
 */
#include "tables/sales/SaleBills.h"

LEDGER_DEFINE_TABLE(SaleBills)
