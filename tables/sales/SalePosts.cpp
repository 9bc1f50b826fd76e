/*
 * Defines the SalePosts table, whose lines are told apart by IDKey.
 */
#include "tables/sales/SalePosts.h"

LEDGER_DEFINE_TABLE(SalePosts)
