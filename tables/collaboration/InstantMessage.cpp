#include "tables/collaboration/InstantMessage.h"

LEDGER_DEFINE_TABLE(InstantMessage)
