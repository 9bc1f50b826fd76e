#include "tables/collaboration/OADiscussions.h"

LEDGER_DEFINE_TABLE(OADiscussions)
