/*
 * Defines the GenericConfig table, keyed by mainid and subid.
 */
#include "tables/system/GenericConfig.h"

LEDGER_DEFINE_TABLE(GenericConfig)
