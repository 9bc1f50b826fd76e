#include "tables/accounting/ACLocalKeepings.h"

LEDGER_DEFINE_TABLE(ACLocalKeepings)
