#include "tables/accounting/ACSumDeptCheck.h"

LEDGER_DEFINE_TABLE(ACSumDeptCheck)
