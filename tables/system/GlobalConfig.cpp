#include "tables/system/GlobalConfig.h"

LEDGER_DEFINE_TABLE(GlobalConfig, 3, "")
