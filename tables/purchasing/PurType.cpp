/*
 * Defines the PurType table, keyed by PurType and CompCode together.
 */
#include "tables/purchasing/PurType.h"

LEDGER_DEFINE_TABLE(PurType)
