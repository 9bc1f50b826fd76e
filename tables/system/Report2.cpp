/*
 * Defines the Report2 table out of line, through the common macro.
 */
#include "tables/system/Report2.h"

LEDGER_DEFINE_TABLE(Report2)
