#include "tables/accounting/ACSumCheck.h"

LEDGER_DEFINE_TABLE(ACSumCheck)
