#include "tables/crm/CRMSaleOppt.h"

LEDGER_DEFINE_TABLE(CRMSaleOppt)
