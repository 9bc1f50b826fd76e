#include "tables/crm/CRMSaleOpps.h"

LEDGER_DEFINE_TABLE(CRMSaleOpps, 1, "OppCode,InvCode")
