#include "tables/workflow/OAEverythingReader.h"

LEDGER_DEFINE_TABLE(OAEverythingReader, 3, "EveryCode,Steps")
