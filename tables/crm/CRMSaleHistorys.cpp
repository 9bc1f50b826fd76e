#include "tables/crm/CRMSaleHistorys.h"

LEDGER_DEFINE_TABLE(CRMSaleHistorys)
