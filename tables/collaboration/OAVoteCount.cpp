#include "tables/collaboration/OAVoteCount.h"

LEDGER_DEFINE_TABLE(OAVoteCount)
