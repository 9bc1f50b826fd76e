/*
 * Defines the PurPayable table, which also names three posted columns.
 */
#include "tables/purchasing/PurPayable.h"

LEDGER_DEFINE_TABLE(PurPayable)
