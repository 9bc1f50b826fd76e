/*
 * Defines the Document table, keyed by its first column, DocCode.
 */
#include "tables/workflow/Document.h"

LEDGER_DEFINE_TABLE(Document)
