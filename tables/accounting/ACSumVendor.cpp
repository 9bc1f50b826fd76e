#include "tables/accounting/ACSumVendor.h"

LEDGER_DEFINE_TABLE(ACSumVendor)
