#include "tables/crm/CRMContacts.h"

LEDGER_DEFINE_TABLE(CRMContacts)
