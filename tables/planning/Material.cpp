/*
 * Defines the Material table from the record its own header declares.
 */
#include "tables/planning/Material.h"

LEDGER_DEFINE_TABLE(Material)
