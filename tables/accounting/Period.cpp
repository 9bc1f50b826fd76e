#include "tables/accounting/Period.h"

LEDGER_DEFINE_TABLE(Period)
