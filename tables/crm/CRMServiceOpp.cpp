#include "tables/crm/CRMServiceOpp.h"

LEDGER_DEFINE_TABLE(CRMServiceOpp)
