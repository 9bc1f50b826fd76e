#include "tables/items/DefineStrength.h"

LEDGER_DEFINE_TABLE(DefineStrength)
