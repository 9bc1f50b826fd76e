#include "tables/collaboration/OAMeetings.h"

LEDGER_DEFINE_TABLE(OAMeetings)
