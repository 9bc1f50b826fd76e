#include "tables/crm/CRMServiceOppt.h"

LEDGER_DEFINE_TABLE(CRMServiceOppt)
