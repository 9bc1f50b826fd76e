#include "tables/crm/CRMFeedback.h"

LEDGER_DEFINE_TABLE(CRMFeedback)
