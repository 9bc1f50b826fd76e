#include "tables/crm/CRMSaleOpp.h"

LEDGER_DEFINE_TABLE(CRMSaleOpp)
