#include "tables/collaboration/OAInfoShare.h"

LEDGER_DEFINE_TABLE(OAInfoShare)
