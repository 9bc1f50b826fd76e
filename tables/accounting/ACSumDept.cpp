#include "tables/accounting/ACSumDept.h"

LEDGER_DEFINE_TABLE(ACSumDept)
