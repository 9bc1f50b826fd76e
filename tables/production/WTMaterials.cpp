/*
 * Defines the WTMaterials table from the record its own header declares.
 */
#include "tables/production/WTMaterials.h"

LEDGER_DEFINE_TABLE(WTMaterials)
