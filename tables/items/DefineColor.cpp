#include "tables/items/DefineColor.h"

LEDGER_DEFINE_TABLE(DefineColor)
