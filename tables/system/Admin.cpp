/*
 * Defines the Admin table, with one row per countername.
 */
#include "tables/system/Admin.h"

LEDGER_DEFINE_TABLE(Admin)
