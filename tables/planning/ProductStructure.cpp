/*
 * Defines the ProductStructure header table, keyed by PSPCode and CompCode together.
 */
#include "tables/planning/ProductStructure.h"

LEDGER_DEFINE_TABLE(ProductStructure)
