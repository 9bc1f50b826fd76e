#include "tables/accounting/ACSum.h"

LEDGER_DEFINE_TABLE(ACSum)
