#include "tables/purchasing/PurType.h"

LEDGER_DEFINE_TABLE(PurType, 2, "PurName,CompCode")
