#include "tables/crm/CRMContact.h"

LEDGER_DEFINE_TABLE(CRMContact)
