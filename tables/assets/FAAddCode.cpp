#include "tables/assets/FAAddCode.h"

LEDGER_DEFINE_TABLE(FAAddCode, 2, "CompCode,AddName")
