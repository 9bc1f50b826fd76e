/*
 * Defines the PurMoney header table, keyed by PMCode alone.
 */
#include "tables/purchasing/PurMoney.h"

LEDGER_DEFINE_TABLE(PurMoney)
