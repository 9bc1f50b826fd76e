#include "tables/assets/FADeprMethod.h"

LEDGER_DEFINE_TABLE(FADeprMethod)
