#include "tables/collaboration/OASchedule.h"

LEDGER_DEFINE_TABLE(OASchedule)
