/*
 * Defines the WTMaterial header table, keyed by WMCode alone.
 */
#include "tables/production/WTMaterial.h"

LEDGER_DEFINE_TABLE(WTMaterial)
