#include "tables/assets/FADisposeCode.h"

LEDGER_DEFINE_TABLE(FADisposeCode)
