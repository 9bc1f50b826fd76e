#include "tables/crm/CRMSaleHistory.h"

LEDGER_DEFINE_TABLE(CRMSaleHistory)
