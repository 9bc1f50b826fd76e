#include "tables/accounting/ACSumCustomer.h"

LEDGER_DEFINE_TABLE(ACSumCustomer)
