#include "tables/assets/FAStatusCode.h"

LEDGER_DEFINE_TABLE(FAStatusCode)
