#include "tables/collaboration/OADiscussion.h"

LEDGER_DEFINE_TABLE(OADiscussion)
