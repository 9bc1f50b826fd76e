/*
 * Defines the UserInfo table, keyed by userid and CompCode.
 */
#include "tables/system/UserInfo.h"

LEDGER_DEFINE_TABLE(UserInfo)
