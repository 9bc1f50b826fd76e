#include "tables/items/DefineSize.h"

LEDGER_DEFINE_TABLE(DefineSize)
