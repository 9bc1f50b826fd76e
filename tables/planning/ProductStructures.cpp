/*
 * Defines the ProductStructures line table, keyed by PSPCode, PSCode and CompCode.
 */
#include "tables/planning/ProductStructures.h"

LEDGER_DEFINE_TABLE(ProductStructures)
