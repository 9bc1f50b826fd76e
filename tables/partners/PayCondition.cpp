#include "tables/partners/PayCondition.h"

LEDGER_DEFINE_TABLE(PayCondition)
