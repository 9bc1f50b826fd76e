#include "tables/crm/CRMFeedbackt.h"

LEDGER_DEFINE_TABLE(CRMFeedbackt)
