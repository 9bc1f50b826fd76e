#include "tables/system/UserInfo.h"

LEDGER_DEFINE_TABLE(UserInfo, 2, "CompCode,username")
