#include "tables/accounting/ACLocalKeeping.h"

LEDGER_DEFINE_TABLE(ACLocalKeeping)
