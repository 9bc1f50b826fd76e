#include "tables/workflow/OAListDone.h"

LEDGER_DEFINE_TABLE(OAListDone, 3, "EveryCode,Steps")
