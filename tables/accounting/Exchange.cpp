#include "tables/accounting/Exchange.h"

LEDGER_DEFINE_TABLE(Exchange)
