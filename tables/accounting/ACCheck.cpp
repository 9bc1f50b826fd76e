#include "tables/accounting/ACCheck.h"

LEDGER_DEFINE_TABLE(ACCheck)
