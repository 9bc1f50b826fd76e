#include "tables/distribution/ExportDeclare.h"

LEDGER_DEFINE_TABLE(ExportDeclare)
