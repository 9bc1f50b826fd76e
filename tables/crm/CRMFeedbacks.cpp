#include "tables/crm/CRMFeedbacks.h"

LEDGER_DEFINE_TABLE(CRMFeedbacks)
