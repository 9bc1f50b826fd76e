#include "tables/crm/CRMServiceOpps.h"

LEDGER_DEFINE_TABLE(CRMServiceOpps)
