#include "tables/assets/FAAddCode.h"

LEDGER_DEFINE_TABLE(FAAddCode)
