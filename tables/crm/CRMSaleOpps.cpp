#include "tables/crm/CRMSaleOpps.h"

LEDGER_DEFINE_TABLE(CRMSaleOpps)
