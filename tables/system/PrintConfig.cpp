/*
 * Defines the PrintConfig table, keyed by printname, mainid and subid.
 */
#include "tables/system/PrintConfig.h"

LEDGER_DEFINE_TABLE(PrintConfig)
