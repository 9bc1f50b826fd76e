#include "tables/assets/FACardChange.h"

LEDGER_DEFINE_TABLE(FACardChange)
