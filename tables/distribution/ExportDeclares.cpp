#include "tables/distribution/ExportDeclares.h"

LEDGER_DEFINE_TABLE(ExportDeclares)
