#include "tables/collaboration/OAMeeting.h"

LEDGER_DEFINE_TABLE(OAMeeting)
