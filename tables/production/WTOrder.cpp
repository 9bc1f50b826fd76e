/*
 * Defines the WTOrder table from the record its own header declares.
 */
#include "tables/production/WTOrder.h"

LEDGER_DEFINE_TABLE(WTOrder)
