#include "tables/assets/FADeprAct.h"

LEDGER_DEFINE_TABLE(FADeprAct)
